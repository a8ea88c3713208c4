// RUN.COM's int 21h hook, and its EXEC of the program under test, which
// must be written in assembly.
        .code16

// lenx_probe_hook: points int 21h at hook21, keeping the old vector.
        .section .text.lenx_probe_hook,"ax",@progbits
        .globl lenx_probe_hook
lenx_probe_hook:
        pushw   %es
        xorw    %ax, %ax
        movw    %ax, %es
        cli
        movw    %es:0x84, %ax
        movw    %ax, %cs:old21
        movw    %es:0x86, %ax
        movw    %ax, %cs:old21 + 2
        movw    $hook21, %es:0x84
        movw    %cs, %es:0x86
        sti
        popw    %es
        retl

// lenx_probe_unhook: puts the old vector back.
        .section .text.lenx_probe_unhook,"ax",@progbits
        .globl lenx_probe_unhook
lenx_probe_unhook:
        pushw   %es
        xorw    %ax, %ax
        movw    %ax, %es
        cli
        movw    %cs:old21, %ax
        movw    %ax, %es:0x84
        movw    %cs:old21 + 2, %ax
        movw    %ax, %es:0x86
        sti
        popw    %es
        retl

// Every int 21h of the program under test comes here. The call that
// lenx_probe_function names (with BX at least lenx_probe_least_bx) is
// counted down in lenx_probe_countdown; the one that brings it to 0 is made,
// and then int 23h is raised, as DOS raises it when it sees Ctrl+C during a
// call. The caller gets the call's own flags back. Those variables are
// RUN.COM's, in its data segment, which the start-up keeps in CS.
        .section .text.lenx_probe_hook21,"ax",@progbits
hook21:
        pushw   %ds
        movw    %cs:lenx_dos_data_segment, %ds
        cmpb    lenx_probe_function, %ah
        jne     pass
        cmpw    lenx_probe_least_bx, %bx
        jb      pass
        cmpw    $0, lenx_probe_countdown
        je      pass
        decw    lenx_probe_countdown
        jnz     pass
        cmpb    $0, lenx_probe_fail
        jne     fail
        popw    %ds
        pushfw
        lcallw  *%cs:old21
        int     $0x23
        lretw   $2
// With lenx_probe_fail set, that call is not made: it fails with AX=5,
// access denied, and the carry set in the flags that IRET takes back.
fail:
        popw    %ds
        movw    $5, %ax
        pushw   %bp
        movw    %sp, %bp
        orw     $1, 6(%bp)
        popw    %bp
        iret
pass:
        popw    %ds
        ljmpw   *%cs:old21

// int lenx_probe_exec(const char* program, const void* parameters): AX=4B00h
// with DS:DX and ES:BX; 0, or DOS's error code negated. The stack pointer is
// kept in CS, as DOS 2 did not keep it across an EXEC.
        .section .text.lenx_probe_exec,"ax",@progbits
        .globl lenx_probe_exec
lenx_probe_exec:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    20(%esp), %edx
        movl    24(%esp), %ebx
        movw    %sp, %cs:saved_sp
        movw    $0x4B00, %ax
        int     $0x21
        cli
        movw    %cs:lenx_dos_data_segment, %si
        movw    %si, %ss
        movw    %cs:saved_sp, %sp
        sti
        movw    %si, %ds
        movw    %si, %es
        cld
        jc      1f
        xorl    %eax, %eax
        jmp     2f
1:
        movzwl  %ax, %eax
        negl    %eax
2:
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

// Kept in CS, where the hook and the return from EXEC find them.
        .section .text.lenx_probe_kept,"awx",@progbits
old21:
        .word   0, 0
saved_sp:
        .word   0

        .section .data.lenx_probe,"aw",@progbits
        .globl  lenx_probe_function
lenx_probe_function:
        .byte   0
        .byte   0
        .globl  lenx_probe_least_bx
lenx_probe_least_bx:
        .word   0
        .globl  lenx_probe_countdown
lenx_probe_countdown:
        .word   0
        .globl  lenx_probe_fail
lenx_probe_fail:
        .byte   0

        .section .note.GNU-stack,"",@progbits
