// The reader of FREQ_HZ, under the process's locale.

#include "synth/frequency.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

namespace skedtone {
namespace {

// Switches the whole process to a locale for one test and back.
class ProcessLocale {
public:
    explicit ProcessLocale(const char* name)
        : previous_(std::setlocale(LC_ALL, nullptr)), active_(std::setlocale(LC_ALL, name) != nullptr) {}
    ~ProcessLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    bool active() const { return active_; }

private:
    std::string previous_;
    bool active_;
};

// What atof gives in the C locale, as float: the forms a user may type.
constexpr std::pair<const char*, float> FREQUENCY_TEXTS[] = {
    {"1500.5", 1500.5f}, {" 1500,5", 1500.0f}, {"+1.5e3", 1500.0f},  {"0x5dc.8", 1500.5f},
    {"1000Hz", 1000.0f}, {"-2500.25", -2500.25f}, {"\t2.5E3x", 2500.0f}, {"", 0.0f},
};

void expect_read_as_in_c_locale()
{
    for (const auto& [text, expected] : FREQUENCY_TEXTS) {
        EXPECT_EQ(read_frequency(text), expected) << '"' << text << '"';
    }
    EXPECT_TRUE(std::isnan(read_frequency("nan")));
    EXPECT_EQ(read_frequency("-inf"), -INFINITY);
}

TEST(ReadFrequency, ReadsAsAtofDoesInTheCLocale)
{
    expect_read_as_in_c_locale();
}

TEST(ReadFrequency, IgnoresACommaDecimalLocale)
{
    const ProcessLocale german("de_DE.UTF-8");
    if (!german.active()) GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed (./test generates it as root)";
    // The locale is really in force: atof now stops at the point.
    ASSERT_EQ(std::atof("1500.5"), 1500.0);
    expect_read_as_in_c_locale();
}

}  // namespace
}  // namespace skedtone
