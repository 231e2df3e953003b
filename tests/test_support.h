// Small helpers shared by the tests: a scratch folder removed afterwards,
// whole-file reads and writes, a scoped process locale, and the envelope
// PAPR summed directly.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace oskel_test {

class Scratch_Dir {
public:
    Scratch_Dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "oskel-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    Scratch_Dir(const Scratch_Dir&) = delete;
    Scratch_Dir& operator=(const Scratch_Dir&) = delete;
    ~Scratch_Dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string Read_Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Write_Bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Peak over mean of I^2 + Q^2 in dB, over all samples.
inline double Papr_Direct(const std::vector<double>& i, const std::vector<double>& q) {
    double peak = 0, sum = 0;
    for (size_t k = 0; k < i.size(); ++k) {
        const double p = i[k] * i[k] + q[k] * q[k];
        peak = std::max(peak, p);
        sum += p;
    }
    return 10 * std::log10(peak * static_cast<double>(i.size()) / sum);
}

// Switches the process to a decimal-comma locale for the scope of a test.
// The locale is generated into the build tree and found through LOCPATH.
class Comma_Locale {
public:
    Comma_Locale() {
        const char* previous = std::setlocale(LC_ALL, nullptr);
        previous_ = previous != nullptr ? previous : "C";
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~Comma_Locale() { std::setlocale(LC_ALL, previous_.c_str()); }
    bool active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

}  // namespace oskel_test
