// fuzz_corpus_tool: makes and takes apart fuzz inputs (see fuzz_input.h).
//
//   fuzz_corpus_tool pack OUT TABLE [MEMO [INDEX [EXTRA]]]
//       joins files into one input; "-" for a file that does not exist; EXTRA is a file, or
//       "text:..." for literal text in which "\n" stands for a line break
//   fuzz_corpus_tool unpack IN PREFIX
//       writes PREFIX.dbf, PREFIX.dbt, PREFIX.mdx and PREFIX.txt for the sections present
//   fuzz_corpus_tool engine-seeds DIR
//       writes seeds made from tables and indexes the engine itself writes into
//       DIR/<target>/valid-*, for each fuzz target
// Exit status 0 on success, 1 on failure (with a message on stderr).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "engine_seeds.h"
#include "fuzz_input.h"

namespace {

namespace fs = std::filesystem;
using dbe_fuzz::FuzzInput;

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

int Pack(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 5) {
    std::cerr << "usage: pack OUT TABLE [MEMO [INDEX [EXTRA]]]\n";
    return 1;
  }
  FuzzInput in;
  for (size_t s = 0; s + 1 < args.size(); ++s) {
    const std::string& a = args[s + 1];
    if (a == "-") continue;
    std::string bytes;
    if (s == dbe_fuzz::kExtraText && a.rfind("text:", 0) == 0) {
      bytes = Unescape(a.substr(5));
    } else if (!ReadFile(a, &bytes)) {
      std::cerr << "cannot read " << a << "\n";
      return 1;
    }
    in.sections[s] = bytes;
  }
  if (!WriteFile(args[0], in.Join())) {
    std::cerr << "cannot write " << args[0] << "\n";
    return 1;
  }
  return 0;
}

int Unpack(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::cerr << "usage: unpack IN PREFIX\n";
    return 1;
  }
  std::string bytes;
  if (!ReadFile(args[0], &bytes)) {
    std::cerr << "cannot read " << args[0] << "\n";
    return 1;
  }
  FuzzInput in = FuzzInput::Split(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const char* ext[] = {".dbf", ".dbt", ".mdx", ".txt"};
  for (size_t s = 0; s < dbe_fuzz::kSectionCount; ++s) {
    if (in.sections[s] && !WriteFile(args[1] + ext[s], *in.sections[s])) {
      std::cerr << "cannot write " << args[1] << ext[s] << "\n";
      return 1;
    }
  }
  return 0;
}

int EngineSeeds(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << "usage: engine-seeds DIR\n";
    return 1;
  }
  std::string error;
  std::vector<dbe_fuzz::Seed> seeds;
  if (!dbe_fuzz::MakeEngineSeeds(&seeds, &error)) {
    std::cerr << "engine-seeds: " << error << "\n";
    return 1;
  }
  for (const auto& seed : seeds) {
    fs::path dir = fs::path(args[0]) / seed.target;
    fs::create_directories(dir);
    if (!WriteFile(dir / ("valid-" + seed.name), seed.input.Join())) {
      std::cerr << "cannot write into " << dir << "\n";
      return 1;
    }
  }
  std::printf("%zu seeds written\n", seeds.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << "usage: fuzz_corpus_tool pack|unpack|engine-seeds ...\n";
    return 1;
  }
  std::string cmd = args[0];
  args.erase(args.begin());
  if (cmd == "pack") return Pack(args);
  if (cmd == "unpack") return Unpack(args);
  if (cmd == "engine-seeds") return EngineSeeds(args);
  std::cerr << "unknown command " << cmd << "\n";
  return 1;
}
