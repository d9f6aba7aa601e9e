// walk_bench make DIR N        a tree of N small files: 100 per folder, folders
//                              nested three deep, a few hidden names among them
// walk_bench walk DIR R [EX]   R walks of DIR (exclusion EX); prints
//                              "<keys> <notes> <ms per walk>"
// walk_bench hash DIR T        FileHash of every walked file from T threads;
//                              prints "<files> <ms>"
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "transfer/file_digest.h"
#include "transfer/local_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using ork::transfer::GetFilesFromDir;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int Make(const std::string& dir, int n) {
  for (int i = 0; i < n; ++i) {
    const int folder = i / 100;
    std::string path = dir + "/d" + std::to_string(folder / 100) + "/e" +
                       std::to_string(folder / 10 % 10) + "/f" + std::to_string(folder % 10);
    if (i % 100 == 0) {
      std::string mk = "mkdir -p '" + path + "'";
      if (std::system(mk.c_str()) != 0) return 1;
    }
    path += (i % 97 == 0 ? "/.hidden" : "/file") + std::to_string(i) + ".txt";
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "content of %d\n", i);
    std::fclose(f);
  }
  return 0;
}

int Walk(const std::string& dir, int rounds, const std::string& exclude) {
  size_t keys = 0, notes = 0;
  const auto t0 = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    auto got = GetFilesFromDir(dir, exclude);
    if (!got) {
      std::fprintf(stderr, "%s\n", got.error().Text().c_str());
      return 1;
    }
    keys = got->files.size();
    notes = got->notes.size();
  }
  std::printf("%zu %zu %.1f\n", keys, notes, MsSince(t0) / rounds);
  return 0;
}

int Hash(const std::string& dir, int threads) {
  auto got = GetFilesFromDir(dir, "");
  if (!got) return 1;
  const std::vector<ork::transfer::LocalFile>& files = got->files;
  std::atomic<size_t> next{0}, failed{0};
  const auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < files.size();) {
        if (!ork::transfer::FileHash(dir + "/" + std::string(files[i].Local()))) ++failed;
      }
    });
  }
  for (auto& t : pool) t.join();
  if (failed) return 1;
  std::printf("%zu %.1f\n", files.size(), MsSince(t0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 4) return Make(argv[2], std::atoi(argv[3]));
  if (mode == "walk" && (argc == 4 || argc == 5))
    return Walk(argv[2], std::atoi(argv[3]), argc == 5 ? argv[4] : "");
  if (mode == "hash" && argc == 4) return Hash(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: walk_bench make DIR N | walk DIR ROUNDS [EXCLUDE] | hash DIR T\n");
  return 2;
}
