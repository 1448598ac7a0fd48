// The program's own INT 23h and INT 24h handlers. DOS calls them from inside
// a DOS call, so they touch nothing but their answer.
    .code16
    .text

// Ctrl-C / Ctrl-Break: far return with carry clear, the interrupt's flags
// discarded, which tells DOS to carry on with the interrupted call.
    .globl platform_ctrl_c_handler
    .type platform_ctrl_c_handler, @function
platform_ctrl_c_handler:
    clc
    lret $2

// Critical error: action code 3, fail the call. DOS shows no prompt.
    .globl platform_critical_error_handler
    .type platform_critical_error_handler, @function
platform_critical_error_handler:
    movb $3, %al
    iret

    .section .note.GNU-stack, "", @progbits
