#pragma once
// Runs a benchmark program and keeps each benchmark's figures, so the program
// can print them beside its peer's once the usual table is out.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>

namespace vtbench {

struct Figures {
    double real_ns = 0;  // adjusted real time per iteration
    double cpu_ns = 0;   // adjusted CPU time per iteration
    std::map<std::string, double> counters;
};

class Results {
public:
    // Figures of a benchmark by its run name ("BM_Ring/188"); with
    // repetitions, the median (else the mean) stands for it. Null when it did
    // not run.
    const Figures* find(const std::string& name) const;
    double real_ns(const std::string& name) const;
    double cpu_ns(const std::string& name) const;
    double counter(const std::string& name, const std::string& key) const;
    const std::map<std::string, Figures>& all() const { return m_runs; }

    void add(const std::string& name, const Figures& f) { m_runs[name] = f; }

private:
    std::map<std::string, Figures> m_runs;
};

// Initialises Google Benchmark, runs the selected benchmarks with the console
// table, then hands the figures to `summary` for the peer comparisons.
int run_benchmarks(int argc, char** argv, const std::function<void(const Results&)>& summary);

}  // namespace vtbench
