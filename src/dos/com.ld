/* A DOS .COM program: one 64 KiB segment that DOS loads at offset 100h,
   after the program segment prefix, with CS = DS = ES = SS. The file holds
   code and data; the zeroed data, the heap and the stack follow it in the
   same segment, and start.S zeroes the first since DOS does not. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

/* The stack sits at the top of the segment, the heap takes what is left
   between the program and the stack. The longest command lines took at
   most 1698 bytes of stack and 3508 of heap (LENXM.COM measures them). */
lenx_dos_stack_size = 4K;
lenx_dos_least_heap = 4K;
/* Word-aligned, and clear of the zero word DOS pushes at FFFEh. */
lenx_dos_stack_top = 0xFFFC;

/* The program segment prefix, in front of the program. */
lenx_dos_psp = 0;

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.lenx_dos_entry))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    lenx_dos_init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    lenx_dos_init_array_end = .;
  }
  .data : { *(.data .data.*) }
  /* Everything above is the file; everything below DOS leaves as it was. */
  lenx_dos_file_end = .;
  .bss (NOLOAD) : ALIGN(4) {
    lenx_dos_bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    lenx_dos_bss_end = .;
  }
  lenx_dos_heap_start = .;
  lenx_dos_heap_end = lenx_dos_stack_top - lenx_dos_stack_size;

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
    *(.fini_array .fini_array.* .dtors .dtors.*)
  }
}

ASSERT(lenx_dos_heap_end - lenx_dos_heap_start >= lenx_dos_least_heap,
       "the program, its heap and its stack do not fit in 64 KiB")
