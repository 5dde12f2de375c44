// Opens one point file or reads one project file, printing what the reader
// prints: a program for tests that fail its system calls under strace.
//   read_file_program point <path>    exit 0 opened, 2 refused by the system,
//                                     3 missing or damaged
//   read_file_program project <path>  exit 0 read, 1 not
#include <cstring>
#include <iostream>

#include "PointFile.h"
#include "VrnsFileParser.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: read_file_program point|project <path>\n";
    return 64;
  }
  if (std::strcmp(argv[1], "point") == 0) {
    Qel_Sorvanta::PointFileReader reader;
    if (reader.Open(argv[2])) return 0;
    return reader.Unreadable() ? 2 : 3;
  }
  Qel_Sorvanta::CVrnsFileParser parser;
  return parser.Read(argv[2]) ? 0 : 1;
}
