/*
 * Records each block interval into a fixed histogram of counts and answers quantile queries by
 * walking the steps until the running count reaches the wanted rank. json() reports the count,
 * p50, p99 and the maximum, each rounded to microseconds.
 */
#include "BlockIntervals.h"

#include <algorithm>
#include <cmath>

BlockIntervals::BlockIntervals() : m_steps(kSteps + 1, 0) {}

void BlockIntervals::add(qint64 nanoseconds)
{
    // 5 ms gives step 500. Anything of 100 ms or more clamps to step 10000, the overflow bucket,
    // and a negative value clamps to step 0.
    const qint64 step = std::clamp<qint64>(nanoseconds / kStepNs, 0, kSteps);
    ++m_steps[static_cast<std::size_t>(step)];
    ++m_count;
    m_max = std::max(m_max, nanoseconds);
}

double BlockIntervals::quantileMs(double q) const
{
    if (m_count == 0)
        return 0.0;
    // The rank wanted: q 0.5 of 7 blocks gives ceil(3.5) = 4. A q of 0 still asks for the first
    // block.
    const auto wanted =
        std::max<qint64>(1, static_cast<qint64>(std::ceil(q * static_cast<double>(m_count))));
    qint64 seen = 0;
    for (int step = 0; step < kSteps; ++step) {
        seen += m_steps[static_cast<std::size_t>(step)];
        if (seen >= wanted)
            return std::min(static_cast<double>((step + 1) * kStepNs), static_cast<double>(m_max)) /
                   1e6;
    }
    // Only the overflow bucket is left, so the true longest interval answers instead of a step's
    // top.
    return maxMs();
}

QJsonObject BlockIntervals::json() const
{
    const auto ms = [](double value) {
        return std::round(value * 1000.0) / 1000.0;
    };
    return {{QStringLiteral("count"), m_count},
            {QStringLiteral("p50_ms"), ms(quantileMs(0.5))},
            {QStringLiteral("p99_ms"), ms(quantileMs(0.99))},
            {QStringLiteral("max_ms"), ms(maxMs())}};
}
