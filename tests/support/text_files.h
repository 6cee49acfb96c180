// Reading back what the programs under test wrote: their output, errors and
// the simulated board's captures.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// The file's bytes as they are; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The lines of text without their ends: "\n", or "\r\n" as the Windows
// build's text files end them.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// The comma-separated fields of a CSV line, empty ones kept.
inline std::vector<std::string> Columns(const std::string& line)
{
    std::vector<std::string> columns(1);
    for (const char c : line) {
        if (c == ',') {
            columns.emplace_back();
        } else {
            columns.back() += c;
        }
    }
    return columns;
}

}  // namespace testsupport
