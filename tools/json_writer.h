// One JSON object per command, keys in insertion order, built on
// nlohmann::ordered_json and printed on one line.
//
// Numbers: the shortest text that reads back to the same double, the same
// under any process locale (the library formats them itself); NaN and
// infinities are written as null. A double with a whole value keeps a
// fraction ("8000000.0"); magnitudes from 1e15 up and below 1e-4 take the
// exponent form ("1e-05", "1e+15"). Integers are written as integers.
//
// Text: the output is always valid UTF-8. Strings that are UTF-8 are kept
// as they are; in a string that is not (a file name with a Latin-1 byte,
// say), each byte sequence that is not UTF-8 is written as U+FFFD, the
// replacement character, and the rest of the string is kept.
#pragma once

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace oskel_cli {

using Json_Value = nlohmann::ordered_json;

class Json {
public:
    // A number, or null when it is not finite.
    static Json_Value Number(double v) { return std::isfinite(v) ? Json_Value(v) : Json_Value(nullptr); }
    // A number, or null when there is none or it is not finite.
    static Json_Value Number(const std::optional<double>& v) { return v ? Number(*v) : Json_Value(nullptr); }
    static Json_Value Array(const std::vector<double>& values) {
        Json_Value out = Json_Value::array();
        for (const double v : values) out.push_back(Number(v));
        return out;
    }
    static Json_Value Strings(const std::vector<std::string>& values) {
        Json_Value out = Json_Value::array();
        for (const std::string& v : values) out.push_back(v);
        return out;
    }
    static Json_Value Objects(const std::vector<Json>& values) {
        Json_Value out = Json_Value::array();
        for (const Json& v : values) out.push_back(v.value_);
        return out;
    }
    // An object, or null when there is none.
    static Json_Value Object_Or_Null(const std::optional<Json>& v) { return v ? v->value_ : Json_Value(nullptr); }

    // A later value for a key already present replaces the earlier one.
    Json& Add(const std::string& key, Json_Value value) {
        value_[key] = std::move(value);
        return *this;
    }
    Json& Text(const std::string& key, const std::string& value) { return Add(key, value); }
    Json& Real(const std::string& key, double value) { return Add(key, Number(value)); }
    Json& Integer(const std::string& key, long long value) { return Add(key, value); }
    Json& Flag(const std::string& key, bool value) { return Add(key, value); }
    Json& Object(const std::string& key, const Json& value) { return Add(key, value.value_); }
    Json& Null(const std::string& key) { return Add(key, nullptr); }

    bool empty() const { return value_.empty(); }
    const Json_Value& value() const { return value_; }
    // The object as one line of JSON text (see above for numbers and text).
    std::string str() const { return value_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

private:
    Json_Value value_ = Json_Value::object();
};

}  // namespace oskel_cli
