#include "ZorvikCore/ProjectModel/PhotoAssetMember.h"

#include <cstdint>
#include <limits>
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
constexpr std::uint32_t versionKey = bitOf(Field::sourceVersion);
constexpr std::uint32_t versionRequired =
    bitOf(Field::byteCount) | bitOf(Field::modifiedNanoseconds) | bitOf(Field::resourceID);

// Reads the one shape toJson() writes (keys in any order) into a member.
// Whatever else it meets makes it stop with `readable` false, and the
// caller decodes the text through a document instead, which gives the
// general result or error.
class MemberReader {
public:
    using string_t = Json::string_t;

    bool readable = true;
    // Identifiers are nil until read: a text without them is not complete().
    PhotoAssetMember member{.id = MemberID(UUID{}),
                            .groupID = GroupID(UUID{}),
                            .originalRelativePath = {},
                            .currentPath = {},
                            .outputPath = std::nullopt,
                            .kind = AssetMemberKind::raw,
                            .sourceVersion = std::nullopt,
                            .availability = AssetAvailability::present};

    bool complete() const {
        return readable && (seen_ & allRequired) == allRequired &&
               (!(seen_ & versionKey) || versionComplete());
    }

    bool null() { return stop(); }
    bool boolean(bool) { return stop(); }
    bool number_integer(Json::number_integer_t value) { return integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) {
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return stop();
        }
        return integer(static_cast<std::int64_t>(value));
    }
    bool number_float(Json::number_float_t, const string_t&) { return stop(); }
    bool binary(Json::binary_t&) { return stop(); }
    bool start_array(std::size_t) { return stop(); }
    bool end_array() { return stop(); }

    bool start_object(std::size_t) {
        if (depth_ == 0 && field_ == Field::none) {
            depth_ = 1;
            return true;
        }
        if (depth_ == 1 && field_ == Field::sourceVersion) {
            depth_ = 2;
            member.sourceVersion.emplace();
            return true;
        }
        return stop();
    }

    bool end_object() {
        field_ = Field::none;
        --depth_;
        return true;
    }

    bool key(string_t& name) {
        field_ = depth_ == 1 ? memberField(name) : depth_ == 2 ? versionField(name) : Field::none;
        if (field_ == Field::none) {
            return stop();
        }
        const auto bit = bitOf(field_);
        if (seen_ & bit) {
            return stop();
        }
        seen_ |= bit;
        return true;
    }

    bool string(string_t& value) {
        switch (field_) {
        case Field::id:
            return identifier(member.id, value);
        case Field::groupID:
            return identifier(member.groupID, value);
        case Field::originalRelativePath:
            member.originalRelativePath = std::move(value);
            return true;
        case Field::currentPath:
            member.currentPath = std::move(value);
            return true;
        case Field::outputPath:
            member.outputPath = std::move(value);
            return true;
        case Field::kind:
            return rawCase(member.kind, value);
        case Field::availability:
            return rawCase(member.availability, value);
        case Field::resourceID:
            member.sourceVersion->resourceID = std::move(value);
            return true;
        default:
            return stop();
        }
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return stop();
    }

private:
    static Field memberField(std::string_view name) {
        static constexpr std::pair<std::string_view, Field> fields[] = {
            {"id", Field::id},
            {"groupID", Field::groupID},
            {"originalRelativePath", Field::originalRelativePath},
            {"currentPath", Field::currentPath},
            {"outputPath", Field::outputPath},
            {"kind", Field::kind},
            {"sourceVersion", Field::sourceVersion},
            {"availability", Field::availability}};
        for (const auto& [text, field] : fields) {
            if (text == name) {
                return field;
            }
        }
        return Field::none;
    }

    static Field versionField(std::string_view name) {
        static constexpr std::pair<std::string_view, Field> fields[] = {
            {"byteCount", Field::byteCount},
            {"modifiedNanoseconds", Field::modifiedNanoseconds},
            {"resourceID", Field::resourceID},
            {"createdNanoseconds", Field::createdNanoseconds}};
        for (const auto& [text, field] : fields) {
            if (text == name) {
                return field;
            }
        }
        return Field::none;
    }

    bool versionComplete() const { return (seen_ & versionRequired) == versionRequired; }

    bool stop() {
        readable = false;
        return false;
    }

    bool integer(std::int64_t value) {
        switch (field_) {
        case Field::byteCount:
            member.sourceVersion->byteCount = value;
            return true;
        case Field::modifiedNanoseconds:
            member.sourceVersion->modifiedNanoseconds = value;
            return true;
        case Field::createdNanoseconds:
            member.sourceVersion->createdNanoseconds = value;
            return true;
        default:
            return stop();
        }
    }

    template <class ID>
    bool identifier(ID& into, const string_t& value) {
        const auto parsed = ID::parse(value);
        if (!parsed) {
            return stop();
        }
        into = *parsed;
        return true;
    }

    template <class E>
    bool rawCase(E& into, const string_t& value) {
        const auto parsed = fromRawValue<E>(value);
        if (!parsed) {
            return stop();
        }
        into = *parsed;
        return true;
    }

    int depth_ = 0;
    Field field_ = Field::none;
    std::uint32_t seen_ = 0;
};

} // namespace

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
    MemberReader reader;
    if (Json::sax_parse(text.begin(), text.end(), &reader) && reader.complete()) {
        return std::move(reader.member);
    }
    return json::decodeText<PhotoAssetMember>(text);
}

} // namespace zorvik
