#include "ZorvikCore/ProjectModel/PhotoAssetMember.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/ProjectModel/RawEnumCoding.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace zorvik {

namespace {

// The fields of a member text and of its version, one bit each.
enum class Field {
    none,
    id,
    groupID,
    originalRelativePath,
    currentPath,
    outputPath,
    kind,
    sourceVersion,
    availability,
    byteCount,
    modifiedNanoseconds,
    resourceID,
    createdNanoseconds,
};
constexpr std::uint32_t bitOf(Field field) {
    return 1U << static_cast<unsigned>(field);
}
constexpr std::uint32_t allRequired =
    bitOf(Field::id) | bitOf(Field::groupID) | bitOf(Field::originalRelativePath) |
    bitOf(Field::currentPath) | bitOf(Field::kind) | bitOf(Field::availability);
constexpr std::uint32_t versionRequired =
    bitOf(Field::byteCount) | bitOf(Field::modifiedNanoseconds) | bitOf(Field::resourceID);

using FieldName = std::pair<std::string_view, Field>;

// In the order toJsonText() writes them (byte order), in which stored texts
// nearly always hold them.
constexpr FieldName memberFields[] = {{"availability", Field::availability},
                                      {"currentPath", Field::currentPath},
                                      {"groupID", Field::groupID},
                                      {"id", Field::id},
                                      {"kind", Field::kind},
                                      {"originalRelativePath", Field::originalRelativePath},
                                      {"outputPath", Field::outputPath},
                                      {"sourceVersion", Field::sourceVersion}};
constexpr FieldName versionFields[] = {{"byteCount", Field::byteCount},
                                       {"createdNanoseconds", Field::createdNanoseconds},
                                       {"modifiedNanoseconds", Field::modifiedNanoseconds},
                                       {"resourceID", Field::resourceID}};

// Whether none of the eight bytes at `bytes` ends or escapes a string, or
// needs checking: no quote, backslash, control character or byte beyond
// ASCII.
bool plainWord(const char* bytes) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    const auto anyZero = [](std::uint64_t x) {
        return (x - ones) & ~x & highs;
    };
    const std::uint64_t belowSpace = (word - ones * 0x20) & ~word & highs;
    return (belowSpace | anyZero(word ^ (ones * '"')) | anyZero(word ^ (ones * '\\')) |
            (word & highs)) == 0;
}

// The field of an object's key; none for a key the object does not have.
// The search begins at `next`, where the key after the previous one stands
// in the written order, and wraps around; `next` moves past the match.
Field fieldNamed(std::span<const FieldName> fields, std::string_view name, std::size_t& next) {
    for (std::size_t tried = 0; tried < fields.size(); ++tried) {
        const std::size_t at = (next + tried) % fields.size();
        if (fields[at].first == name) {
            next = at + 1;
            return fields[at].second;
        }
    }
    return Field::none;
}

// Reads the one shape toJson() writes (keys in any order, white space
// between tokens) straight from the text into a member: strings without
// escapes or control characters, whole numbers without fraction, exponent
// or leading zero. Whatever else it meets makes read() answer false, and
// the caller decodes the text through a document instead, which gives the
// general result or error. Invalid UTF-8 in a string also goes that way.
// The fields are read into the caller's member (its identifiers nil, its
// optional fields absent), which is left partly written after a false.
class MemberText {
public:
    MemberText(std::string_view text, PhotoAssetMember& into) : text_(text), member_(into) {}

    bool read() {
        return object(0) && (skipSpace(), at_ == text_.size()) &&
               (seen_ & allRequired) == allRequired;
    }

private:
    void skipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' ||
                                      text_[at_] == '\r' || text_[at_] == '\t')) {
            ++at_;
        }
    }

    bool take(char expected) {
        skipSpace();
        if (at_ < text_.size() && text_[at_] == expected) {
            ++at_;
            return true;
        }
        return false;
    }

    // The bytes of a string token, unescaped as they stand.
    std::optional<std::string_view> string() {
        if (!take('"')) {
            return std::nullopt;
        }
        const std::size_t first = at_;
        // Paths make up most of a member text: their plain stretches are
        // passed over a word at a time.
        while (at_ + sizeof(std::uint64_t) <= text_.size() && plainWord(text_.data() + at_)) {
            at_ += sizeof(std::uint64_t);
        }
        bool ascii = true;
        for (; at_ < text_.size(); ++at_) {
            const auto byte = static_cast<unsigned char>(text_[at_]);
            if (byte == '"') {
                const auto value = text_.substr(first, at_ - first);
                ++at_;
                if (!ascii && !unicode::isValidUTF8(value)) {
                    return std::nullopt;
                }
                return value;
            }
            if (byte == '\\' || byte < 0x20) {
                return std::nullopt;
            }
            ascii = ascii && byte < 0x80;
        }
        return std::nullopt;
    }

    bool integer(std::int64_t& into) {
        skipSpace();
        const std::size_t first = at_;
        if (at_ < text_.size() && text_[at_] == '-') {
            ++at_;
        }
        const std::size_t digits = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        if (at_ == digits || (text_[digits] == '0' && at_ - digits > 1) ||
            (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E'))) {
            return false;
        }
        const auto [end, error] = std::from_chars(text_.data() + first, text_.data() + at_, into);
        return error == std::errc() && end == text_.data() + at_;
    }

    // The member object at depth 0, its version object at depth 1.
    bool object(int depth) {
        if (!take('{')) {
            return false;
        }
        if (depth == 1) {
            member_.sourceVersion.emplace();
        }
        for (bool first = true;; first = false) {
            if (take('}')) {
                return !first && (depth == 0 || (seen_ & versionRequired) == versionRequired);
            }
            if (!first && !take(',')) {
                return false;
            }
            const auto name = string();
            if (!name || !take(':')) {
                return false;
            }
            const Field field = depth == 0 ? fieldNamed(memberFields, *name, nextMemberField_)
                                           : fieldNamed(versionFields, *name, nextVersionField_);
            if (field == Field::none || (seen_ & bitOf(field)) != 0 || !value(field)) {
                return false;
            }
            seen_ |= bitOf(field);
        }
    }

    bool value(Field field) {
        switch (field) {
        case Field::sourceVersion:
            return object(1);
        case Field::byteCount:
            return integer(member_.sourceVersion->byteCount);
        case Field::modifiedNanoseconds:
            return integer(member_.sourceVersion->modifiedNanoseconds);
        case Field::createdNanoseconds:
            return integer(member_.sourceVersion->createdNanoseconds.emplace());
        default:
            break;
        }
        const auto text = string();
        if (!text) {
            return false;
        }
        switch (field) {
        case Field::id:
            return identifier(member_.id, *text);
        case Field::groupID:
            return identifier(member_.groupID, *text);
        case Field::originalRelativePath:
            member_.originalRelativePath = *text;
            return true;
        case Field::currentPath:
            member_.currentPath = *text;
            return true;
        case Field::outputPath:
            member_.outputPath = std::string(*text);
            return true;
        case Field::kind:
            return rawCase(member_.kind, *text);
        case Field::availability:
            return rawCase(member_.availability, *text);
        case Field::resourceID:
            member_.sourceVersion->resourceID = *text;
            return true;
        default:
            return false;
        }
    }

    template <class ID>
    static bool identifier(ID& into, std::string_view text) {
        const auto parsed = ID::parse(text);
        if (!parsed) {
            return false;
        }
        into = *parsed;
        return true;
    }

    template <class E>
    static bool rawCase(E& into, std::string_view text) {
        const auto parsed = fromRawValue<E>(text);
        if (!parsed) {
            return false;
        }
        into = *parsed;
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::uint32_t seen_ = 0;
    std::size_t nextMemberField_ = 0;
    std::size_t nextVersionField_ = 0;
    PhotoAssetMember& member_;
};

// Writes a member as json::encodeText() does (keys in byte order, no white
// space, integers in decimal) while every string it holds stands in JSON
// unescaped; `write()` answers nothing for any other, which then goes
// through a document (that escapes it, or refuses text that is not UTF-8).
class MemberTextWriter {
public:
    std::optional<std::string> write(const PhotoAssetMember& member) {
        text_.reserve(320);
        text_ += '{';
        field("availability", rawValue(member.availability));
        field("currentPath", member.currentPath);
        field("groupID", member.groupID.description());
        field("id", member.id.description());
        field("kind", rawValue(member.kind));
        field("originalRelativePath", member.originalRelativePath);
        if (member.outputPath) {
            field("outputPath", *member.outputPath);
        }
        if (const auto& version = member.sourceVersion) {
            key("sourceVersion");
            text_ += '{';
            first_ = true;
            field("byteCount", version->byteCount);
            if (version->createdNanoseconds) {
                field("createdNanoseconds", *version->createdNanoseconds);
            }
            field("modifiedNanoseconds", version->modifiedNanoseconds);
            field("resourceID", version->resourceID);
            text_ += '}';
        }
        text_ += '}';
        if (!plain_) {
            return std::nullopt;
        }
        return std::move(text_);
    }

private:
    void key(std::string_view name) {
        if (!first_) {
            text_ += ',';
        }
        first_ = false;
        text_ += '"';
        text_ += name;
        text_ += "\":";
    }

    void field(std::string_view name, std::string_view value) {
        key(name);
        bool ascii = true;
        for (const char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            plain_ = plain_ && byte >= 0x20 && byte != '"' && byte != '\\';
            ascii = ascii && byte < 0x80;
        }
        plain_ = plain_ && (ascii || unicode::isValidUTF8(value));
        text_ += '"';
        text_ += value;
        text_ += '"';
    }

    void field(std::string_view name, std::int64_t value) {
        key(name);
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        text_.append(digits, end);
    }

    std::string text_;
    bool first_ = true;
    bool plain_ = true;
};

} // namespace

std::string PhotoAssetMember::toJsonText() const {
    if (auto text = MemberTextWriter().write(*this)) {
        return std::move(*text);
    }
    return json::encodeText(*this);
}

Json PhotoAssetMember::toJson() const {
    return json::ObjectWriter()
        .put("id", id)
        .put("groupID", groupID)
        .put("originalRelativePath", originalRelativePath)
        .put("currentPath", currentPath)
        .put("outputPath", outputPath)
        .put("kind", kind)
        .put("sourceVersion", sourceVersion)
        .put("availability", availability)
        .done();
}

PhotoAssetMember PhotoAssetMember::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    return PhotoAssetMember{
        .id = r.required<MemberID>("id"),
        .groupID = r.required<GroupID>("groupID"),
        .originalRelativePath = r.required<std::string>("originalRelativePath"),
        .currentPath = r.required<std::string>("currentPath"),
        .outputPath = r.optional<std::string>("outputPath"),
        .kind = r.required<AssetMemberKind>("kind"),
        .sourceVersion = r.optional<SourceVersion>("sourceVersion"),
        .availability = r.required<AssetAvailability>("availability"),
    };
}

PhotoAssetMember PhotoAssetMember::fromJsonText(std::string_view text) {
    // Identifiers are nil until read: a text without them is not complete.
    // Read in place and returned as it is (a project load reads some
    // 100,000 members).
    PhotoAssetMember member{.id = MemberID(UUID{}),
                            .groupID = GroupID(UUID{}),
                            .originalRelativePath = {},
                            .currentPath = {},
                            .outputPath = std::nullopt,
                            .kind = AssetMemberKind::raw,
                            .sourceVersion = std::nullopt,
                            .availability = AssetAvailability::present};
    if (!MemberText(text, member).read()) {
        member = json::decodeText<PhotoAssetMember>(text);
    }
    return member;
}

} // namespace zorvik
