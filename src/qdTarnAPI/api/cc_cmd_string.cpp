#include "cc_cmd_string.h"

#include <algorithm>

namespace qd3 {
namespace utility {

CCCmdParser::CCCmdParser(const char* szCmd)
{
    if (szCmd == nullptr)
        return;
    std::string text(szCmd);
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    for (;;) {
        const size_t eq = text.find('=');
        const size_t semi = text.find(';');
        if (eq == 0 || semi == 0 || eq == std::string::npos || semi == std::string::npos || semi < eq)
            break;
        m_mapKeyValue[text.substr(0, eq)] = text.substr(eq + 1, semi - eq - 1);
        text.erase(0, semi + 1);
    }
    m_strCmd = text;
}

std::string CCCmdParser::Get(const char* szKey) const
{
    if (szKey == nullptr)
        return std::string();
    auto it = m_mapKeyValue.find(szKey);
    return it == m_mapKeyValue.end() ? std::string() : it->second;
}

void CCCmdParser::Set(const char* szKey, const char* szValue)
{
    if (szKey == nullptr || szValue == nullptr)
        return;
    m_mapKeyValue[szKey] = szValue;
    m_strCmd.clear();
    for (const auto& kv : m_mapKeyValue)
        m_strCmd += kv.first + "=" + kv.second + ";";
}

}  // namespace utility
}  // namespace qd3
