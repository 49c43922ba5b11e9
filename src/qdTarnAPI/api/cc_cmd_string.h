// Text commands of the config centre: pairs of key "=" value ";".
#ifndef QD3_CC_CMD_STRING_H
#define QD3_CC_CMD_STRING_H

#include <map>
#include <string>

namespace qd3 {
namespace utility {

class CCCmdParser {
public:
    CCCmdParser() {}
    // Reads the pairs of a command or reply text; blanks are removed
    // everywhere first. What cannot be read as a pair stays in the command
    // text (a final pair without ";" included). Null gives an empty parser.
    explicit CCCmdParser(const char* szCmd);

    // The value of a key; "" when the key is null or absent.
    std::string Get(const char* szKey) const;
    // Stores the pair and rebuilds the command text, sorted by key; null
    // key or value does nothing.
    void Set(const char* szKey, const char* szValue);
    const char* GetCmdCString() const { return m_strCmd.c_str(); }

private:
    std::string m_strCmd;
    std::map<std::string, std::string> m_mapKeyValue;
};

}  // namespace utility
}  // namespace qd3

#endif
