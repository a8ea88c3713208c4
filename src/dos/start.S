// The first code DOS runs, and the few pieces that must be written in
// assembly: the call of int 21h and the handlers DOS calls on Ctrl+C and on
// a critical error. The rest of the program is g++'s -m16 code, which calls
// and returns with 32-bit return addresses (calll/retl) and keeps the upper
// halves of the 32-bit registers, so the code here does the same.
        .code16

        .section .text.lenx_dos_entry,"awx",@progbits
        .globl _start
_start:
        cld
        // The code stays where DOS loaded it, after the program segment
        // prefix; the data gets a 64 KiB segment of its own, for its
        // constants, its zeroed data, the heap and the stack, and is copied
        // there from the end of the file. DOS gives a .COM all the memory
        // there is, so the program's block is first cut to the file (ES is
        // the prefix's segment), and to the code once the data is out.
        // The stack moves into the block first: where DOS put it, it would
        // be in memory the data's segment can be given, and every call
        // from here on would write over the data copied there.
        movw    $lenx_dos_start_stack_top, %sp
        movw    $lenx_dos_start_paragraphs, %bx
        movb    $0x4A, %ah
        int     $0x21
        jc      no_memory
        movw    $0x1000, %bx
        movb    $0x48, %ah
        int     $0x21
        jc      no_memory
        movw    %ax, %cs:lenx_dos_data_segment
        movw    %ax, %es
        movw    $lenx_dos_code_end, %si
        movw    $lenx_dos_data_start, %di
        movw    $lenx_dos_data_end, %cx
        subw    %di, %cx
        rep movsb
        pushw   %es
        pushw   %cs
        popw    %es
        movw    $lenx_dos_code_paragraphs, %bx
        movb    $0x4A, %ah
        int     $0x21                   // a block made smaller: no failure
        popw    %es
        // The zeroed data is whatever the memory held.
        movw    $lenx_dos_bss_start, %di
        movw    $lenx_dos_bss_end, %cx
        subw    %di, %cx
        xorw    %ax, %ax
        rep stosb
        movw    %es, %ax
        cli
        movw    %ax, %ss
        movl    $lenx_dos_stack_top, %esp
        sti
        movw    %ax, %ds
        calll   lenx_dos_prepare        // constructors, operands: argc in eax
        pushl   $lenx_dos_argv
        pushl   %eax
        calll   main
        pushl   %eax
        calll   lenx_dos_exit
no_memory:
        movw    $0x4000, %ax
        movw    $2, %bx
        movw    $not_enough_memory_end - not_enough_memory, %cx
        movw    $not_enough_memory, %dx
        int     $0x21
        movw    $0x4C00 + 255, %ax
        int     $0x21

// In the code segment, where DS still is when it is said.
not_enough_memory:
        .ascii  "lenx: not enough memory\r\n"
not_enough_memory_end:

// The data segment, kept in the code segment, where the handlers below
// (which DOS calls with any DS) and the tests' hooks find it.
        .balign 2
        .globl lenx_dos_data_segment
lenx_dos_data_segment:
        .word   0

// void lenx_dos_int21(lenx::dos::Registers* registers): loads ax, bx, cx,
// dx, si and di from the record, calls DOS, and stores them back with the
// flags. DS and ES are the data segment, SS too, so addresses are plain
// offsets. DOS is 16-bit code that promises only the
// 16-bit registers, so every 32-bit register g++ expects kept is saved here.
        .section .text.lenx_dos_int21,"ax",@progbits
        .globl lenx_dos_int21
lenx_dos_int21:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    20(%esp), %ebp
        movw    2(%ebp), %bx
        movw    4(%ebp), %cx
        movw    6(%ebp), %dx
        movw    8(%ebp), %si
        movw    10(%ebp), %di
        movw    0(%ebp), %ax
        pushl   %ebp
        int     $0x21
        popl    %ebp
        cld
        movw    %ax, 0(%ebp)
        movw    %bx, 2(%ebp)
        movw    %cx, 4(%ebp)
        movw    %dx, 6(%ebp)
        movw    %si, 8(%ebp)
        movw    %di, 10(%ebp)
        pushfw
        popw    12(%ebp)
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

// void lenx_dos_int21_far(lenx::dos::Registers* registers,
// std::uint32_t segment): as lenx_dos_int21, with DS the given segment for
// the call, so that a buffer at DX lies in memory outside the program's own
// segment. The record itself is read and written through the program's DS.
        .section .text.lenx_dos_int21_far,"ax",@progbits
        .globl lenx_dos_int21_far
lenx_dos_int21_far:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    20(%esp), %ebp
        movw    24(%esp), %ax
        pushw   %ds
        pushw   %ax
        movw    2(%ebp), %bx
        movw    4(%ebp), %cx
        movw    6(%ebp), %dx
        movw    8(%ebp), %si
        movw    10(%ebp), %di
        movw    0(%ebp), %ax
        popw    %ds
        pushl   %ebp
        int     $0x21
        popl    %ebp
        popw    %ds
        cld
        movw    %ax, 0(%ebp)
        movw    %bx, 2(%ebp)
        movw    %cx, 4(%ebp)
        movw    %dx, 6(%ebp)
        movw    %si, 8(%ebp)
        movw    %di, 10(%ebp)
        pushfw
        popw    12(%ebp)
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

// int 23h, Ctrl+C or Ctrl+Break: noted for the program to act on at its next
// step, and DOS goes on with the call it was in, as an IRET tells it to.
// Nothing but the flag byte is touched, through the data segment kept in
// CS, since the handler cannot rely on DS.
        .section .text.lenx_dos_on_break,"ax",@progbits
        .globl lenx_dos_on_break
lenx_dos_on_break:
        pushw   %ds
        movw    %cs:lenx_dos_data_segment, %ds
        movb    $1, lenx_dos_break_seen
        popw    %ds
        iret

// int 24h, a critical error (a write-protected disk, a drive not ready): AL=3
// makes the DOS call that met it fail with an error, instead of DOS asking
// "Abort, Retry, Fail?" of a batch file that nobody watches.
        .section .text.lenx_dos_on_critical_error,"ax",@progbits
        .globl lenx_dos_on_critical_error
lenx_dos_on_critical_error:
        movb    $3, %al
        iret

        .section .bss.lenx_dos_break_seen,"aw",@nobits
        .globl lenx_dos_break_seen
lenx_dos_break_seen:
        .byte   0

        .section .note.GNU-stack,"",@progbits
