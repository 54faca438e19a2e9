// A small JSON reader for checking what the tool prints: enough of the
// grammar for one document (objects, arrays, strings with escapes, numbers,
// true, false, null), strict about anything else. For the test thread.
#ifndef MC_TESTS_E2E_JSON_H
#define MC_TESTS_E2E_JSON_H

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

struct JsonValue {
    enum Type { Null, Bool, Number, String, Array, Object };
    Type type = Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // a String
    std::vector<JsonValue> items;  // an Array
    std::map<std::string, JsonValue> members;  // an Object

    bool has(const std::string& key) const { return type == Object && members.count(key) != 0; }
    const JsonValue& operator[](const std::string& key) const;  // a Null value when absent
};

// Parses one document that fills `text` (surrounding white space allowed).
// False with a reason in *error for anything else.
bool parseJson(const std::string& text, JsonValue* out, std::string* error);

}  // namespace e2e

#endif  // MC_TESTS_E2E_JSON_H
