// The first code DOS runs, and the few pieces that must be written in
// assembly: the call of int 21h and the handlers DOS calls on Ctrl+C and on
// a critical error. The rest of the program is g++'s -m16 code, which calls
// and returns with 32-bit return addresses (calll/retl) and keeps the upper
// halves of the 32-bit registers, so the code here does the same.
        .code16

        .section .text.lenx_dos_entry,"ax",@progbits
        .globl _start
_start:
        cld
        // DOS gives a .COM all the memory there is, but a segment of less
        // than 64 KiB when that is all (PSP:02h is the segment just past
        // it), and the stack and heap below need the whole one.
        movw    0x02, %ax
        movw    %cs, %bx
        subw    %bx, %ax
        cmpw    $0x1000, %ax
        jae     1f
        movw    $0x4000, %ax
        movw    $2, %bx
        movw    $not_enough_memory_end - not_enough_memory, %cx
        movw    $not_enough_memory, %dx
        int     $0x21
        movw    $0x4C00 + 255, %ax
        int     $0x21
1:
        movl    $lenx_dos_stack_top, %esp
        // DOS loads only the file; the zeroed data after it is whatever the
        // memory held.
        movw    $lenx_dos_bss_start, %di
        movw    $lenx_dos_bss_end, %cx
        subw    %di, %cx
        xorw    %ax, %ax
        rep stosb
        calll   lenx_dos_prepare        // constructors, operands: argc in eax
        pushl   $lenx_dos_argv
        pushl   %eax
        calll   main
        pushl   %eax
        calll   lenx_dos_exit

        .section .rodata.lenx_dos_not_enough_memory,"a",@progbits
not_enough_memory:
        .ascii  "lenx: not enough memory\r\n"
not_enough_memory_end:

// void lenx_dos_int21(lenx::dos::Registers* registers): loads ax, bx, cx,
// dx, si and di from the record, calls DOS, and stores them back with the
// flags. DS and ES are the program's own segment, as in every .COM, so
// addresses are plain offsets. DOS is 16-bit code that promises only the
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
// Nothing but the flag byte is touched, through CS since the handler cannot
// rely on DS.
        .section .text.lenx_dos_on_break,"ax",@progbits
        .globl lenx_dos_on_break
lenx_dos_on_break:
        movb    $1, %cs:lenx_dos_break_seen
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
