// An environment variable set for the scope of a test and put back
// afterwards.
#ifndef QDTARN_SCOPED_ENV_H
#define QDTARN_SCOPED_ENV_H

#include <stdlib.h>

#include <string>

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// LANG for one test.
class ScopedLang : public ScopedEnv {
public:
    explicit ScopedLang(const char* lang) : ScopedEnv("LANG", lang) {}
};

#endif
