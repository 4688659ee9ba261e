/*
 * Starts the desktop shell; its return value becomes the exit status.
 */
#include "shell/run.hpp"

int main() { return brimble::shell::run(); }
