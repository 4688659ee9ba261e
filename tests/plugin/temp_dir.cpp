#include "../lib/temp_dir.cpp"
