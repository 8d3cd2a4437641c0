// The floor of start-up: a program with no C library at all, whose entry point makes the
// one system call that ends the process. What the command's start-up is held against.
// Linux on x86-64 only.
extern "C" [[noreturn]] void _start() {
  asm volatile(
      "mov $60, %eax\n"  // exit
      "xor %edi, %edi\n"
      "syscall");
  __builtin_unreachable();
}
