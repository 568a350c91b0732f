#include "common/bench_main.h"

namespace vtbench {

namespace {

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    explicit CollectingReporter(Results& results) : m_results(results) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0)
                continue;
            // With repetitions the median (else the mean) stands for the
            // benchmark: the machine may be shared.
            const int rank = run.run_type == Run::RT_Iteration ? 0
                             : run.aggregate_name == "mean"    ? 1
                             : run.aggregate_name == "median"  ? 2
                                                               : -1;
            int& held = m_rank[run.run_name.str()];
            if (rank < 0 || (rank < held))
                continue;
            held = rank;
            Figures f;
            // The adjusted times are in the benchmark's own unit.
            const double toNs = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            f.real_ns = run.GetAdjustedRealTime() * toNs;
            f.cpu_ns = run.GetAdjustedCPUTime() * toNs;
            for (const auto& c : run.counters)
                f.counters[c.first] = c.second.value;
            m_results.add(run.run_name.str(), f);
        }
    }

private:
    Results& m_results;
    std::map<std::string, int> m_rank;
};

}  // namespace

const Figures* Results::find(const std::string& name) const
{
    auto it = m_runs.find(name);
    return it == m_runs.end() ? nullptr : &it->second;
}

double Results::real_ns(const std::string& name) const
{
    const Figures* f = find(name);
    return f ? f->real_ns : 0;
}

double Results::cpu_ns(const std::string& name) const
{
    const Figures* f = find(name);
    return f ? f->cpu_ns : 0;
}

double Results::counter(const std::string& name, const std::string& key) const
{
    const Figures* f = find(name);
    if (!f)
        return 0;
    auto it = f->counters.find(key);
    return it == f->counters.end() ? 0 : it->second;
}

int run_benchmarks(int argc, char** argv, const std::function<void(const Results&)>& summary)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Results results;
    CollectingReporter reporter(results);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    summary(results);
    benchmark::Shutdown();
    return 0;
}

}  // namespace vtbench
