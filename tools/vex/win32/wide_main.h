#pragma once

// Gives the program's arguments as UTF-8 (from the wide command line) and
// puts standard output and error in binary mode; argv is kept when the
// command line cannot be read.
char** StartWindowsTool(int* argc, char** argv);
