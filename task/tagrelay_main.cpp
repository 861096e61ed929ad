// TAGRELAY: the process entry. The task takes no options from its own command line; its options
// come from the argument text that the kernel hands over at registration.
#include "task/main_sequence.h"

int main() { sb::task_main(); }
