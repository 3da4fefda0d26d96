/*
 * Turns the system-call trace of an uninterrupted run into points at which a later run can be
 * killed, and tells afterwards whether a kill landed where it was meant to. killPoints builds the
 * list in trace order, and the two functions that thin it out depend on that order because they
 * look at neighbouring calls. ordinalConflict tests a point against the dry run before it is used,
 * and missedKill compares it with the killed run. The folder lists given for both runs must have
 * the same order, or the normalised texts differ.
 */
#include "tests/ZorvikCore/FileOperationCrash/KillPoints.h"

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>

namespace zorvik::test {

namespace {

// Numbers threads by first appearance, because thread ids change from run to run: calls by threads
// 812, 815, 812 give 812 the number 0 and 815 the number 1. emplace leaves a known thread's number
// alone.
std::map<int, std::size_t> threadOrder(const std::vector<TracedCall>& calls) {
    std::map<int, std::size_t> order;
    for (const auto& call : calls) {
        order.emplace(call.thread, order.size());
    }
    return order;
}

} // namespace

// In strace's injection syntax, the third fsync gives "fsync:signal=KILL:when=3". The text names
// no thread, so ordinalConflict has to rule out another thread reaching the same count.
std::string KillPoint::inject() const {
    return name + ":signal=KILL:when=" + std::to_string(ordinal);
}

std::string normalisedCall(const TracedCall& call, const std::vector<std::string>& replaced) {
    std::string text = call.name + "(" + call.arguments + ")";
    for (std::size_t i = 0; i < replaced.size(); ++i) {
        // An empty text would be found at every position, and the loop below would insert marks
        // without end.
        if (replaced[i].empty()) {
            continue;
        }
        const std::string mark = "<" + std::to_string(i) + ">";
        for (auto at = text.find(replaced[i]); at != std::string::npos;
             at = text.find(replaced[i], at + mark.size())) {
            text.replace(at, replaced[i].size(), mark);
        }
    }
    static const std::regex uuid(
        "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
    return std::regex_replace(text, uuid, "<uuid>");
}

std::vector<KillPoint> killPoints(const std::vector<TracedCall>& dryRun,
                                  const std::function<bool(const TracedCall&)>& select,
                                  const std::vector<std::string>& replaced) {
    const auto order = threadOrder(dryRun);
    std::vector<KillPoint> points;
    for (const auto& call : dryRun) {
        if (select(call)) {
            points.push_back(
                {call.name, call.ordinal, order.at(call.thread), normalisedCall(call, replaced)});
        }
    }
    return points;
}

std::vector<std::string>
missingKillPoints(const std::vector<KillPoint>& points,
                  const std::vector<std::pair<std::string, std::string>>& wanted) {
    std::vector<std::string> missing;
    for (const auto& [call, text] : wanted) {
        // One single point must have both the call name and the text; two points that each match
        // one half do not count.
        if (std::none_of(points.begin(), points.end(), [&](const KillPoint& point) {
                return point.name == call && point.call.find(text) != std::string::npos;
            })) {
            missing.push_back(call + " of " + text);
        }
    }
    return missing;
}

// Of five writes in a row to one plain file the first and the last stay; for a target with
// ".sqlite" in its text only the first stays. Neighbours are looked up in the full list, so a
// dropped write still continues the stretch, while any other call between two writes ends it.
std::vector<KillPoint> withoutInnerWrites(const std::vector<KillPoint>& points) {
    // The written file: the first argument of the normalised call.
    const auto writeTarget = [](const KillPoint& point) -> std::string {
        if (point.name != "write" && point.name != "pwrite64") {
            return {};
        }
        const auto open = point.call.find('(');
        const auto comma = point.call.find(", ", open);
        return point.call.substr(open + 1, comma - open - 1);
    };
    const auto database = [](const std::string& target) {
        return target.find(".sqlite") != std::string::npos;
    };
    std::vector<KillPoint> kept;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::string target = writeTarget(points[i]);
        const bool continued = !target.empty() && i > 0 && writeTarget(points[i - 1]) == target;
        const bool inner =
            continued &&
            (database(target) || (i + 1 < points.size() && writeTarget(points[i + 1]) == target));
        if (!inner) {
            kept.push_back(points[i]);
        }
    }
    return kept;
}

// Pairs a step outside the journal with the next journal write and keeps both, once for each kind
// of step. For the points rename, fsync, journal write, journal write, with the first two outside
// the journal, indices 0 and 2 are kept: the fsync does not replace the rename as the step, and
// the first journal write uses it up.
std::vector<KillPoint> aroundCheckpoints(const std::vector<KillPoint>& points,
                                         const std::string& journal) {
    const auto inJournal = [&](const KillPoint& point) {
        return point.call.find(journal) != std::string::npos;
    };
    // The kind is the call's name followed by its folder marks, so a rename from <0> to <1>
    // differs from one within <0>, while file names make no difference.
    const auto kind = [](const KillPoint& point) {
        std::string kind = point.name;
        static const std::regex folder("<[0-9]+>");
        for (std::sregex_iterator it(point.call.begin(), point.call.end(), folder), end; it != end;
             ++it) {
            kind += it->str();
        }
        return kind;
    };
    std::set<std::string> seen;
    std::set<std::size_t> chosen;
    std::optional<std::size_t> step;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& point = points[i];
        if (!inJournal(point)) {
            if (point.name != "fsync" && point.name != "fdatasync") {
                step = i;
            }
            continue;
        }
        const bool journalWrite = point.name == "write" || point.name == "pwrite64";
        if (journalWrite && step && seen.insert(kind(points[*step])).second) {
            chosen.insert(*step);
            chosen.insert(i);
        }
        if (journalWrite) {
            step.reset();
        }
    }
    // `chosen` is an ordered set of indices, so the points come out in trace order and without
    // duplicates.
    std::vector<KillPoint> kept;
    for (const auto i : chosen) {
        kept.push_back(points[i]);
    }
    return kept;
}

// Needs the whole dry run, not just the selected points, because a call that was not selected
// still counts towards its thread's ordinals and could draw the kill.
std::string ordinalConflict(const std::vector<TracedCall>& dryRun, const KillPoint& point) {
    const auto order = threadOrder(dryRun);
    for (const auto& call : dryRun) {
        if (call.name == point.name && call.ordinal == point.ordinal &&
            order.at(call.thread) != point.threadIndex) {
            return "thread " + std::to_string(order.at(call.thread)) + " also makes call " +
                   std::to_string(point.ordinal) + " of " + point.name + ": " + call.text();
        }
    }
    return {};
}

std::string missedKill(const TraceRun& killed, const KillPoint& point,
                       const std::vector<std::string>& replaced) {
    if (!killed.killed()) {
        return "the run was not killed (exit status " + std::to_string(killed.exitStatus) +
               ", signal " + std::to_string(killed.signal) + "): " + killed.output;
    }
    // Searched from the end, since a call that the kill interrupted is the last one of its name.
    const auto last = std::find_if(killed.calls.rbegin(), killed.calls.rend(),
                                   [&](const TracedCall& call) { return call.name == point.name; });
    if (last == killed.calls.rend()) {
        return "the killed run made no " + point.name + " call";
    }
    const auto order = threadOrder(killed.calls);
    const std::string call = normalisedCall(*last, replaced);
    // The trace shows "?" for a call that never returned. Count, thread and text must match as
    // well, or a kill at the right count but on another file would pass as the intended one.
    if (last->result != "?" || last->ordinal != point.ordinal ||
        order.at(last->thread) != point.threadIndex || call != point.call) {
        return "killed at " + std::to_string(order.at(last->thread)) + ":" +
               std::to_string(last->ordinal) + " " + call + " = " + last->result + " instead of " +
               std::to_string(point.threadIndex) + ":" + std::to_string(point.ordinal) + " " +
               point.call;
    }
    return {};
}

} // namespace zorvik::test
