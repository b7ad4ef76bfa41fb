/*
 * Hands ProgramMain the arguments after the program's own name, unchanged.
 */
#include "main.h"

int main(int argc, char** argv) { return agent::ProgramMain({argv + 1, argv + argc}); }
