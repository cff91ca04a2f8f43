#pragma once

#include <string>
#include <vector>

namespace flashtally {
namespace testing {

// One message the sources can write, found where a log stream is opened and its first piece is a fixed text.
struct Log_statement {
    std::string file;
    int line{0};
    // "Fatal" ... "Verbose"; empty when the level is chosen at run time.
    std::string level;
    // The context id; empty when the scan cannot tell.
    std::string context;
    std::string text;
};

// One incident the binding can write: its "1_id" and level.
struct Incident_statement {
    std::string file;
    int line{0};
    std::string level;
    std::string name;
};

struct Source_file {
    // Relative to the source tree, as the failure messages name it.
    std::string path;
    std::string content;
};

// Every log statement of the files whose first piece is a string literal. The context comes from the logger the
// statement writes to: the default context for the free functions, the context a logger function creates
// (runtime_logger(), per_logger(), ...), or the one context the file creates.
std::vector<Log_statement> scan_log_statements(const std::vector<Source_file>& files);

// Every write_incident call of the files, with the level constant and the incident name it passes.
std::vector<Incident_statement> scan_incidents(const std::vector<Source_file>& files);

// The .cpp and .hpp files below the folders, recursively, in a stable order.
std::vector<Source_file> read_source_files(const std::string& root, const std::vector<std::string>& folders);

}  // namespace testing
}  // namespace flashtally
