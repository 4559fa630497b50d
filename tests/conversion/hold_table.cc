// hold_table: another program that keeps a table open through the engine. Opens the table named
// on the command line, prints "held" and keeps it open until its standard input ends.
#include <cstdio>

#include "d4engine.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  C4ENGINE* engine = code4initP();
  if (engine == nullptr) return 1;
  code4singleOpen(engine, 0);
  C4TABLE* table = d4open(engine, argv[1]);
  if (table == nullptr) {
    std::printf("failed\n");
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  code4close(engine);
  code4initUndo(engine);
  return 0;
}
