/* A DOS .COM program that DOS loads at offset 100h, after the program
   segment prefix, as one file: the code, then the data. The code stays in
   that segment; start.S copies the data to a 64 KiB segment of its own,
   where it starts at offset 10h (no object sits at 0, a null pointer), and
   where the zeroed data, the heap and the stack follow it. So the two have
   addresses of their own (VMAs) that overlap, and the data lies in the
   file (its LMA) just past the code. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

/* The stack sits at the top of the data segment, the heap takes what is
   left between the data and the stack. The longest command lines took at
   most 1832 bytes of stack (LENXM.COM measures it). */
lenx_dos_stack_size = 4K;
lenx_dos_least_heap = 16K;
/* Word-aligned, and clear of the last word of the segment. */
lenx_dos_stack_top = 0xFFFC;

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.lenx_dos_entry))
    *(.text .text.*)
  }
  lenx_dos_code_end = .;
  /* The program's block, the prefix included, in paragraphs. */
  lenx_dos_code_paragraphs = (lenx_dos_code_end + 15) / 16;

  .data 0x10 : AT(lenx_dos_code_end) {
    lenx_dos_data_start = .;
    *(.rodata .rodata.*)
    . = ALIGN(4);
    lenx_dos_init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    lenx_dos_init_array_end = .;
    *(.data .data.*)
    lenx_dos_data_end = .;
  }
  /* Everything above is the file; everything below start.S zeroes or
     leaves as the memory held it. */
  .bss (NOLOAD) : ALIGN(4) {
    lenx_dos_bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    lenx_dos_bss_end = .;
  }
  lenx_dos_heap_start = .;
  /* The program's block while the data is still to be copied out of it:
     the file, and a small stack of its own above it, as the stack DOS
     starts a .COM with, at the top of the 64 KiB, would lie in the memory
     the block gives back, which the data's segment may then take. */
  lenx_dos_file_paragraphs =
      (lenx_dos_code_end + (lenx_dos_data_end - lenx_dos_data_start) + 15) / 16;
  lenx_dos_start_stack_size = 512;
  lenx_dos_start_paragraphs =
      lenx_dos_file_paragraphs + lenx_dos_start_stack_size / 16;
  lenx_dos_start_stack_top = lenx_dos_start_paragraphs * 16 - 2;
  lenx_dos_heap_end = lenx_dos_stack_top - lenx_dos_stack_size;

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
    *(.fini_array .fini_array.* .dtors .dtors.*)
  }
}

ASSERT(lenx_dos_code_end <= 0x10000, "the code does not fit in 64 KiB")
ASSERT(lenx_dos_start_stack_top < 0x10000,
       "the file and its start-up stack do not fit in 64 KiB")
ASSERT(lenx_dos_heap_end - lenx_dos_heap_start >= lenx_dos_least_heap,
       "the data, its heap and its stack do not fit in 64 KiB")
