#pragma once
// Runs vastrel-sim as a child process and collects what it printed.

#include <string>
#include <vector>

struct SimRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

SimRun run_sim(const std::vector<std::string>& args);

/** A fresh temporary directory, removed with the object. */
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

/** A card directory with ext/ and bkp/ inside `dir`. */
std::string make_card_dir(const TempDir& dir);
