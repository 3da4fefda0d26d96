#include "ZorvikCore/FileOperations/FileOperationPayload.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

namespace zorvik::FileOperationPayload {

std::string encode(const FileOperationRecord& record) {
    // Validation runs first: it also refuses dates that JSON cannot carry.
    record.validate();
    auto text = json::encodeText(record);
    if (text.size() > maximumBytes) {
        throw ProjectError::invalid("File operation exceeds 1 MiB");
    }
    return text;
}

FileOperationRecord decode(std::string_view payload) {
    auto record = json::decodeText<FileOperationRecord>(payload);
    record.validate();
    return record;
}

} // namespace zorvik::FileOperationPayload
