/*
 * A recursive-descent reader that turns one text into a tree of JsonValue. parseJson hands the
 * text to a Reader, whose document() calls value(); that picks a branch by the next character and
 * is entered again, one level deeper, for what arrays and objects hold. The branches share one
 * cursor, mPos, and one error slot, and a false return unwinds the whole parse at once. The
 * caller's value is written only after the whole text has been accepted.
 */
#include "Json.h"

#include <stdlib.h>

namespace e2e {

namespace {

class Reader {
public:
    explicit Reader(const std::string& text) : mText(text) {}

    bool document(JsonValue* out) {
        if (!value(out, 0)) return false;
        space();
        if (mPos != mText.size()) return fail("text after the document");
        return true;
    }

    // The cursor stays where reading stopped, so the offset is the start of the word for an
    // unknown literal, but one past the offending byte for a control character in a string.
    std::string error() const { return mError + " at offset " + std::to_string(mPos); }

private:
    // Keeps the first reason given and returns false, so that callers can end with `return
    // fail(...)`.
    bool fail(const std::string& why) {
        if (mError.empty()) mError = why;
        return false;
    }

    void space() {
        while (mPos < mText.size() &&
               (mText[mPos] == ' ' || mText[mPos] == '\t' || mText[mPos] == '\n' || mText[mPos] == '\r')) {
            mPos++;
        }
    }

    bool literal(const char* word) {
        size_t n = 0;
        while (word[n] != '\0') n++;
        // compare() clamps at the end of the text, so a cut-off "tru" is a mismatch and not a read
        // past the end. In "truex" the word matches, and the x is then refused by whoever called
        // value().
        if (mText.compare(mPos, n, word) != 0) return fail("unknown literal");
        mPos += n;
        return true;
    }

    bool value(JsonValue* out, int depth) {
        // The document is at depth 0 and each array or object adds one, so values down to depth 64
        // are read. The limit bounds the recursion, which a long run of "[" could otherwise drive
        // until the stack is exhausted.
        if (depth > 64) return fail("nesting too deep");
        space();
        if (mPos >= mText.size()) return fail("unexpected end");
        const char c = mText[mPos];
        if (c == '{') return object(out, depth);
        if (c == '[') return array(out, depth);
        if (c == '"') {
            out->type = JsonValue::String;
            return string(&out->text);
        }
        if (c == 't') {
            out->type = JsonValue::Bool;
            out->boolean = true;
            return literal("true");
        }
        if (c == 'f') {
            out->type = JsonValue::Bool;
            // boolean is left alone: this relies on `out` being a fresh JsonValue, where it is
            // false already.
            return literal("false");
        }
        if (c == 'n') {
            out->type = JsonValue::Null;
            return literal("null");
        }
        // Whatever starts no other value ends up here, so a stray letter is reported as "bad
        // number".
        return number(out);
    }

    bool number(JsonValue* out) {
        const size_t start = mPos;
        if (mPos < mText.size() && mText[mPos] == '-') mPos++;
        // Takes a run of digits and tells whether there was at least one, which is what refuses
        // "-", "1." and "1e".
        auto digits = [&] {
            const size_t from = mPos;
            while (mPos < mText.size() && mText[mPos] >= '0' && mText[mPos] <= '9') mPos++;
            return mPos > from;
        };
        if (!digits()) return fail("bad number");
        if (mPos < mText.size() && mText[mPos] == '.') {
            mPos++;
            if (!digits()) return fail("bad fraction");
        }
        if (mPos < mText.size() && (mText[mPos] == 'e' || mText[mPos] == 'E')) {
            mPos++;
            if (mPos < mText.size() && (mText[mPos] == '+' || mText[mPos] == '-')) mPos++;
            if (!digits()) return fail("bad exponent");
        }
        out->type = JsonValue::Number;
        // The slice holds only what was checked above, so strtod cannot take in forms JSON lacks,
        // such as hex or "inf".
        out->number = strtod(mText.substr(start, mPos - start).c_str(), nullptr);
        return true;
    }

    // Expects the cursor on the opening quote and appends to *out, which must therefore come in
    // empty. Reads both string values and member names.
    bool string(std::string* out) {
        mPos++;  // the opening quote
        while (mPos < mText.size()) {
            // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters
            // where char is signed; they are copied as they are.
            const unsigned char c = static_cast<unsigned char>(mText[mPos++]);
            if (c == '"') return true;
            if (c < 0x20) return fail("control character in a string");
            if (c != '\\') {
                out->push_back(char(c));
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unterminated
            // string.
            if (mPos >= mText.size()) break;
            const char e = mText[mPos++];
            switch (e) {
                case '"': out->push_back('"'); break;
                case '\\': out->push_back('\\'); break;
                case '/': out->push_back('/'); break;
                case 'b': out->push_back('\b'); break;
                case 'f': out->push_back('\f'); break;
                case 'n': out->push_back('\n'); break;
                case 'r': out->push_back('\r'); break;
                case 't': out->push_back('\t'); break;
                case 'u': {
                    if (mPos + 4 > mText.size()) return fail("short \\u escape");
                    const unsigned long code = strtoul(mText.substr(mPos, 4).c_str(), nullptr, 16);
                    mPos += 4;
                    // Enough for the tests: code points below 0x800 as UTF-8,
                    // anything above as '?'.
                    if (code < 0x80) {
                        out->push_back(char(code));
                    } else if (code < 0x800) {
                        out->push_back(char(0xc0 | (code >> 6)));
                        out->push_back(char(0x80 | (code & 0x3f)));
                    } else {
                        out->push_back('?');
                    }
                    break;
                }
                default: return fail("bad escape");
            }
        }
        return fail("unterminated string");
    }

    bool array(JsonValue* out, int depth) {
        out->type = JsonValue::Array;
        mPos++;
        space();
        // The empty array is settled before the loop. Inside it a value must follow each comma, so
        // "[1,]" fails when value() meets the bracket.
        if (mPos < mText.size() && mText[mPos] == ']') {
            mPos++;
            return true;
        }
        for (;;) {
            JsonValue item;
            if (!value(&item, depth + 1)) return false;
            out->items.push_back(std::move(item));
            space();
            if (mPos >= mText.size()) return fail("unterminated array");
            if (mText[mPos] == ',') {
                mPos++;
                continue;
            }
            if (mText[mPos] == ']') {
                mPos++;
                return true;
            }
            return fail("expected , or ] in an array");
        }
    }

    bool object(JsonValue* out, int depth) {
        out->type = JsonValue::Object;
        mPos++;
        space();
        if (mPos < mText.size() && mText[mPos] == '}') {
            mPos++;
            return true;
        }
        for (;;) {
            space();
            // Also reached after a comma, so a trailing one, as in {"a":1,}, is refused here.
            if (mPos >= mText.size() || mText[mPos] != '"') return fail("expected a member name");
            std::string key;
            if (!string(&key)) return false;
            space();
            if (mPos >= mText.size() || mText[mPos] != ':') return fail("expected :");
            mPos++;
            JsonValue item;
            if (!value(&item, depth + 1)) return false;
            // A map would silently keep one of the two, and a test could not notice that the tool
            // printed a member twice. The check follows the value, so the offset lies behind the
            // second one.
            if (out->members.count(key) != 0) return fail("member \"" + key + "\" given twice");
            out->members[key] = std::move(item);
            space();
            if (mPos >= mText.size()) return fail("unterminated object");
            if (mText[mPos] == ',') {
                mPos++;
                continue;
            }
            if (mText[mPos] == '}') {
                mPos++;
                return true;
            }
            return fail("expected , or } in an object");
        }
    }

    // A reference, not a copy: the text must outlive the Reader.
    const std::string& mText;
    size_t mPos = 0;
    std::string mError;
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
    // One shared Null answers for absent members and for values that are no object, so chained
    // lookups such as v["a"]["b"] need no checks in between and insert nothing.
    static const JsonValue kNull;
    if (type != Object) return kNull;
    auto it = members.find(key);
    return it == members.end() ? kNull : it->second;
}

bool parseJson(const std::string& text, JsonValue* out, std::string* error) {
    Reader reader(text);
    // Parsed into a local, so *out is untouched when the text is refused.
    JsonValue value;
    if (!reader.document(&value)) {
        if (error != nullptr) *error = reader.error();
        return false;
    }
    *out = std::move(value);
    return true;
}

}  // namespace e2e
