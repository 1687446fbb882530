#pragma once
// Interleaved rounds for the benchmarks: each round runs every contender once, so drift in the
// machine's load (frequency, page cache, a neighbour's build) falls on all of them alike instead
// of on whichever ran last. The order rotates from round to round so that no contender always
// runs right after another's warm-up. Reports min and median per figure and the ratio of each
// to the anchor's, one line each.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// What one round of a contender measured: one value per figure, in the order the figures were
// declared.
using Sample = std::vector<double>;

struct Figure {
    std::string name; // "wall", "peak", ...
    std::string unit; // "ms", "MB", ...
};

class InterleavedRounds {
public:
    static constexpr int kMinimumRounds = 5;

    // A figure named "" prints without a name, for benchmarks that measure one thing.
    InterleavedRounds(int rounds, std::vector<Figure> figures = {{"", "ms"}})
        : m_rounds(std::max(rounds, kMinimumRounds)), m_figures(std::move(figures)) {}

    // The first contender added is the anchor the others are compared with.
    void add(std::string name, std::function<Sample()> measureOnce) {
        m_contenders.push_back({std::move(name), std::move(measureOnce), {}});
    }

    int rounds() const { return m_rounds; }

    void run() {
        const size_t count = m_contenders.size();
        for (int round = 0; round < m_rounds; ++round) {
            for (size_t i = 0; i < count; ++i) {
                Contender& contender = m_contenders[(i + size_t(round)) % count];
                Sample sample = contender.measureOnce();
                if (sample.size() != m_figures.size()) {
                    std::fprintf(stderr, "bench: %s measured %zu figures, expected %zu\n",
                                 contender.name.c_str(), sample.size(), m_figures.size());
                    std::exit(1);
                }
                contender.samples.push_back(std::move(sample));
            }
        }
    }

    // Lower is better; the ratios are contender / anchor for min and for median separately.
    void report(const std::string& title) const {
        if (m_contenders.empty())
            return;
        std::printf("%s (%d interleaved rounds; ratio to %s)\n", title.c_str(), m_rounds,
                    m_contenders.front().name.c_str());
        for (size_t f = 0; f < m_figures.size(); ++f) {
            const Stats anchor = stats(m_contenders.front(), f);
            for (const Contender& contender : m_contenders) {
                const Stats s = stats(contender, f);
                std::string label = contender.name;
                if (!m_figures[f].name.empty())
                    label += " " + m_figures[f].name;
                const char* unit = m_figures[f].unit.c_str();
                std::printf("  %-44s min %10.2f %-2s  median %10.2f %-2s  ratio min %6.3f  "
                            "median %6.3f\n",
                            label.c_str(), s.min, unit, s.median, unit, s.min / anchor.min,
                            s.median / anchor.median);
            }
        }
        std::fflush(stdout);
    }

    // min and median of one contender's figure, for callers that judge the result.
    std::pair<double, double> minAndMedian(size_t contender, size_t figure = 0) const {
        const Stats s = stats(m_contenders.at(contender), figure);
        return {s.min, s.median};
    }

private:
    struct Contender {
        std::string name;
        std::function<Sample()> measureOnce;
        std::vector<Sample> samples;
    };
    struct Stats {
        double min = 0;
        double median = 0;
    };

    static Stats stats(const Contender& contender, size_t figure) {
        std::vector<double> values;
        for (const Sample& sample : contender.samples)
            values.push_back(sample[figure]);
        std::sort(values.begin(), values.end());
        if (values.empty())
            return {};
        const size_t n = values.size();
        const double median =
            n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
        return {values.front(), median};
    }

    int m_rounds;
    std::vector<Figure> m_figures;
    std::vector<Contender> m_contenders;
};

} // namespace bench
