// A string-keyed dictionary of boxed values: signed 32-bit integers,
// booleans, single-precision floats, byte buffers and texts. Typed readings
// give 0, false, 0.0 or none for a missing key.
#ifndef RAVOZEVE_PLATFORM_DICTIONARY_H
#define RAVOZEVE_PLATFORM_DICTIONARY_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

using ByteBuffer = std::shared_ptr<const std::vector<uint8_t>>;
using Text = std::shared_ptr<const std::string>;
using DictionaryValue = std::variant<int32_t, bool, float, ByteBuffer, Text>;

class Dictionary {
public:
    // A null buffer or text leaves the key absent.
    void setValue(const std::string& key, DictionaryValue value);
    void setInt(const std::string& key, int32_t value) { setValue(key, value); }
    void setBool(const std::string& key, bool value) { setValue(key, value); }
    void setFloat(const std::string& key, float value) { setValue(key, value); }
    void setBuffer(const std::string& key, ByteBuffer value) { setValue(key, std::move(value)); }
    void setText(const std::string& key, Text value) { setValue(key, std::move(value)); }

    std::optional<DictionaryValue> valueForKey(const std::string& key) const;
    bool hasKey(const std::string& key) const { return values_.count(key) != 0; }
    size_t count() const { return values_.size(); }

    int32_t intValue(const std::string& key) const;
    bool boolValue(const std::string& key) const;
    double doubleValue(const std::string& key) const;
    ByteBuffer bufferValue(const std::string& key) const;
    Text textValue(const std::string& key) const;

private:
    std::map<std::string, DictionaryValue> values_;
};

}  // namespace platform

#endif
