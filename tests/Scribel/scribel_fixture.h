// A scratch directory holding a ScribelClient.xml, and reading back the log.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Scribel.h"
#include "qdOS/tmpdir.h"

// Gives a test its own directory, where config() writes the XML that scribel_init reads and
// lines() returns what the log holds at that moment. standard() sets the root to warn and
// Velora.Buffer to the given level, so listed and unlisted categories can be told apart.
class ScribelDir {
public:
    // Writes the configuration and returns its path.
    std::string config(const std::string& xml)
    {
        std::string path = dir_ / "ScribelClient.xml";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(path) << xml;
        return path;
    }
    std::string standard(const char* level = "info")
    {
        return config(std::string("<ScribelClient level=\"warn\"><File path=\"log/test.log\"/>"
                                  "<Category name=\"Velora.Buffer\" level=\"") +
                      level + "\"/></ScribelClient>");
    }
    // The configured path is relative, so this expects the logger to resolve it against the
    // configuration's directory.
    std::string log_path() const { return dir_ / "log/test.log"; }
    std::vector<std::string> lines() const
    {
        std::ifstream in(log_path());
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    const std::string& path() const { return dir_.path(); }

private:
    TmpDir dir_;
};
