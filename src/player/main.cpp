#include "player/entry.h"

int main(int argc, char** argv) { return PlayerMain(argc, argv); }
