#include "ZorvikApp/Library/SourceIssueText.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <array>

namespace zorvik::app {

namespace {

std::string pick(bool english, std::string_view chinese, std::string_view english_) {
    return std::string(english ? english_ : chinese);
}

} // namespace

SourceIssueText::Entry SourceIssueText::entry(std::string_view issue, bool english) {
    // The messages of AssetDiscovery and ProjectRepository::reconcile: a
    // fixed start, then the path or key the entry is about.
    struct Kind {
        std::string_view start;
        std::string_view chinese;
        std::string_view english;
    };
    static constexpr std::array kinds{
        Kind{"Name is not valid UTF-8: ", "名称不是有效的 UTF-8，改名后才会导入",
             "its name is not valid UTF-8 (rename it to include it)"},
        Kind{"Discovery would merge existing photo groups: ",
             "它的文件分属已存的几张照片，放回原处前保持原样",
             "its files belong to more than one stored photo (kept as stored until they are "
             "put back)"},
        Kind{"New file would replace a relocated group member: ",
             "新文件位于已移走或移入废纸篓的照片原处，未导入",
             "a new file stands where a moved or trashed photo was (not imported)"},
    };
    for (const Kind& kind : kinds) {
        if (issue.starts_with(kind.start)) {
            const std::string_view path = issue.substr(kind.start.size());
            return {std::string(SourcePaths::lastComponent(path)),
                    pick(english, kind.chinese, kind.english)};
        }
    }
    // "Open source folder <path>: <system text> [<errno>]"
    constexpr std::string_view folder = "Open source folder ";
    if (issue.starts_with(folder)) {
        const std::string_view rest = issue.substr(folder.size());
        const std::size_t colon = rest.rfind(": ");
        const std::string_view path =
            colon == std::string_view::npos ? rest : rest.substr(0, colon);
        const std::string reason =
            colon == std::string_view::npos ? std::string() : std::string(rest.substr(colon + 2));
        return {std::string(SourcePaths::lastComponent(path)),
                pick(english, "文件夹无法打开，已跳过", "the folder cannot be opened (skipped)") +
                    (reason.empty() ? std::string() : pick(english, "：", ": ") + reason)};
    }
    return {std::string(), std::string(issue)};
}

namespace {

std::string described(const SourceIssueText::Entry& entry) {
    return entry.name.empty() ? entry.reason : entry.name + ": " + entry.reason;
}

} // namespace

std::string SourceIssueText::line(const std::vector<std::string>& issues, bool english) {
    if (issues.empty()) {
        return {};
    }
    const std::string count = numberText::integer(static_cast<std::int64_t>(issues.size()));
    std::string text = pick(english, "未纳入本项目（", "Left out of this project (") + count +
                       pick(english, "）：", "): ") + described(entry(issues.front(), english));
    if (issues.size() > 1) {
        const std::string more = numberText::integer(static_cast<std::int64_t>(issues.size() - 1));
        text += english ? ", and " + more + " more" : "，另有 " + more + " 项";
    }
    return text;
}

std::string SourceIssueText::list(const std::vector<std::string>& issues, bool english) {
    std::string text;
    for (const std::string& issue : issues) {
        if (!text.empty()) {
            text += '\n';
        }
        text += described(entry(issue, english));
    }
    return text;
}

} // namespace zorvik::app
