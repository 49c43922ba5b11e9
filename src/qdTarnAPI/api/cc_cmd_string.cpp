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
    // One pass from the front: each search starts where the last pair
    // ended, so a long reply costs its length, not its length squared. Keys
    // that come in order (as Set writes them) take the hint at the end in
    // constant time; any other key still lands where it must.
    size_t pos = 0;
    for (;;) {
        const size_t eq = text.find('=', pos);
        const size_t semi = text.find(';', pos);
        if (eq == pos || semi == pos || eq == std::string::npos || semi == std::string::npos || semi < eq)
            break;
        m_mapKeyValue.insert_or_assign(m_mapKeyValue.end(), text.substr(pos, eq - pos),
                                       text.substr(eq + 1, semi - eq - 1));
        pos = semi + 1;
    }
    m_strCmd = text.substr(pos);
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
