#include "inspect/json.hpp"

namespace skedtone::inspect {

void JsonWriter::separate()
{
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_element_.empty()) {
        if (has_element_.back()) std::fputc(',', out_);
        has_element_.back() = true;
    }
}

void JsonWriter::open(char bracket)
{
    separate();
    std::fputc(bracket, out_);
    has_element_.push_back(false);
}

void JsonWriter::close(char bracket)
{
    has_element_.pop_back();
    std::fputc(bracket, out_);
    if (has_element_.empty()) std::fputc('\n', out_);
}

// Message texts are arbitrary bytes: every byte above 127 is written as the
// code point of the same number (U+0080 to U+00FF), so the output is always
// valid JSON and the bytes can be recovered exactly.
void JsonWriter::write_string(const std::string& value)
{
    std::fputc('"', out_);
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            std::fputc('\\', out_);
            std::fputc(byte, out_);
        } else if (byte < 0x20 || byte >= 0x7F) {
            std::fprintf(out_, "\\u%04x", byte);
        } else {
            std::fputc(byte, out_);
        }
    }
    std::fputc('"', out_);
}

JsonWriter& JsonWriter::key(const std::string& name)
{
    separate();
    write_string(name);
    std::fputc(':', out_);
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(const std::string& value)
{
    separate();
    write_string(value);
    return *this;
}

JsonWriter& JsonWriter::number(std::int64_t value)
{
    separate();
    std::fprintf(out_, "%lld", static_cast<long long>(value));
    return *this;
}

JsonWriter& JsonWriter::real(double value)
{
    separate();
    std::fprintf(out_, "%.9g", value);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value)
{
    separate();
    std::fputs(value ? "true" : "false", out_);
    return *this;
}

JsonWriter& JsonWriter::null()
{
    separate();
    std::fputs("null", out_);
    return *this;
}

}  // namespace skedtone::inspect
