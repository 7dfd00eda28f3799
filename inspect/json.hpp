// A small streaming JSON writer: enough for one report object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace skedtone::inspect {

class JsonWriter {
public:
    explicit JsonWriter(std::FILE* out) : out_(out) {}

    JsonWriter& begin_object() { open('{'); return *this; }
    JsonWriter& end_object() { close('}'); return *this; }
    JsonWriter& begin_array() { open('['); return *this; }
    JsonWriter& end_array() { close(']'); return *this; }
    JsonWriter& key(const std::string& name);
    JsonWriter& string(const std::string& value);
    JsonWriter& number(std::int64_t value);
    JsonWriter& real(double value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();

private:
    void separate();
    void open(char bracket);
    void close(char bracket);
    void write_string(const std::string& value);

    std::FILE* out_;
    // Per open object or array: whether it already has an element.
    std::vector<bool> has_element_;
    bool after_key_ = false;
};

}  // namespace skedtone::inspect
