// Output preparation: every fact the transfers rely on, re-established
// against the disk and checkpointed before any file is created, moved or
// removed. Re-entered on every run; what is recorded is not taken again, and
// the checks that guard the disk run every time.

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"

#include "ZorvikCore/FileOperationEngine/FileOperationSteps.h"
#include "ZorvikCore/FileOperationEngine/FileOperationStopCause.h"
#include "ZorvikCore/FileOperations/HeldRemoval.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/OutputLocator.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <limits>

namespace zorvik {

namespace {

constexpr std::uint16_t outputFolderMode = 0755;

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string result;
    for (const auto& text : texts) {
        if (!result.empty()) {
            result += separator;
        }
        result += text;
    }
    return result;
}

std::vector<std::string> folderComponents(std::string_view relativePath) {
    std::vector<std::string> pieces;
    const std::size_t slash = relativePath.rfind('/');
    if (slash == std::string_view::npos) {
        return pieces;
    }
    const std::string_view folder = relativePath.substr(0, slash);
    std::size_t start = 0;
    while (start <= folder.size()) {
        const std::size_t end = std::min(folder.find('/', start), folder.size());
        if (end > start) {
            pieces.emplace_back(folder.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

void requireComponents(const std::vector<std::string>& components) {
    for (const auto& component : components) {
        if (!SourcePaths::isComponent(component)) {
            throw ProjectError::invalid("Invalid file operation component");
        }
    }
}

struct SourceFacts {
    SourceReference directory;
    std::string name;
    FileContentProof proof;
};

// What a proven lineage says of the member's current file: the digest and
// folder its operation gave it.
struct LineageFacts {
    std::optional<std::string> digest;
    std::optional<SourceReference> folder;
};
LineageFacts lineageFacts(const FileOperationCoordinator::MemberAuthorization& authorization) {
    LineageFacts facts;
    if (authorization.lineage) {
        for (const auto& checkpoint : authorization.lineage->checkpoints) {
            if (checkpoint.memberID == authorization.member.id) {
                facts.digest = checkpoint.destinationSHA256;
                facts.folder = checkpoint.destinationDirectory;
            }
        }
    }
    return facts;
}

// Where the member's file is now: a source folder renamed since the decision
// holds its members under its current path.
std::string effectiveSourcePath(const PhotoAssetMember& row, const SourceReference& planSource,
                                const SourceStatus& sourceStatus) {
    std::string effectivePath = row.currentPath;
    if (row.availability == AssetAvailability::present && sourceStatus.resolvedPath) {
        if (const auto below = FileOperationSteps::componentsBelow(
                row.currentPath, planSource.lastKnownPath, planSource.caseSensitive)) {
            effectivePath = *sourceStatus.resolvedPath;
            for (const auto& component : *below) {
                effectivePath = SourcePaths::join(effectivePath, component);
            }
        }
    }
    return effectivePath;
}

// The member's source at `effectivePath` found, accepted and hashed: it must
// be the `recorded` version, or that version across a remount (in the
// lineage's folder when there is a lineage, else on `sourceVolume`), and
// hold the lineage's digest when there is one. Writes nothing. Blocks.
SourceFacts takeSource(const std::string& effectivePath, const SourceVersion& recorded,
                       const LineageFacts& lineage, const std::optional<std::string>& sourceVolume,
                       ProvenContents* proven, const VerifiedFileIO::Cancelled& cancelled) {
    SourceReference folder = SourceLocator::capture(SourcePaths::parent(effectivePath));
    const PinnedFileDirectory pinned = VerifiedFileIO::pinnedDirectory(folder);
    const std::string name = std::string(SourcePaths::lastComponent(effectivePath));
    const std::optional<SourceVersion> found = VerifiedFileIO::inspect(pinned, name);
    if (!found) {
        throw FileOperationStop(FileOperationStopKind::sourceFileAway,
                                ProjectError::missing("Source member disappeared"));
    }
    bool accepted = *found == recorded;
    if (!accepted && lineage.folder) {
        accepted = folder.sameDirectoryAcrossRemount(*lineage.folder) &&
                   found->sameVersionAcrossRemount(recorded);
    } else if (!accepted) {
        accepted = folder.volumeID == sourceVolume && found->sameVersionAcrossRemount(recorded);
    }
    if (!accepted) {
        throw FileOperationStop(FileOperationStopKind::sourceChanged,
                                ProjectError::conflict("Source version changed before execution"));
    }
    const PinnedOperationFile file = VerifiedFileIO::readFile(pinned, name, *found);
    FileContentProof proof = VerifiedFileIO::proof(file, *found, cancelled, proven);
    if (lineage.digest && proof.sha256 != *lineage.digest) {
        throw FileOperationStop(FileOperationStopKind::sourceChanged,
                                ProjectError::conflict("Previously moved source contents changed"));
    }
    return SourceFacts{std::move(folder), name, std::move(proof)};
}

// One member whose source preparation takes, and what it found.
struct TakenSource {
    std::size_t index = 0;
    PhotoAssetMember row;
    std::string effectivePath;
    std::optional<OperationID> lineage;
    std::optional<SourceFacts> facts;
};

// Records the facts taken, in plan order up to the first member without
// them; answers whether it recorded any.
bool recordSourceFacts(FileOperationRecord& record, std::vector<TakenSource>& taken) {
    bool recorded = false;
    for (auto& member : taken) {
        if (!member.facts) {
            break;
        }
        const PhotoAssetMember& row = member.row;
        SourceFacts& facts = *member.facts;
        FileMemberCheckpoint& checkpoint = record.checkpoints[member.index];
        checkpoint.sourceDirectory = std::move(facts.directory);
        checkpoint.sourceName = facts.name;
        checkpoint.sourceAvailability = row.availability;
        checkpoint.sourceOutputPath = row.outputPath == row.currentPath
                                          ? std::optional<std::string>(member.effectivePath)
                                          : row.outputPath;
        checkpoint.executionSourceVersion = facts.proof.version;
        checkpoint.sourceSHA256 = facts.proof.sha256;
        if (member.lineage) {
            checkpoint.sourceFromOperationID = *member.lineage;
        }
        recorded = true;
    }
    return recorded;
}

// The names a member's output folder holds: the output, and when there is
// none the staging file (and whether it is exactly as a fresh creation
// leaves it). Blocks.
struct OutputNames {
    std::optional<SourceVersion> destination;
    std::optional<SourceVersion> staging;
    bool freshStaging = false;
};
OutputNames lookAtOutputNames(const SourceReference& directory, const std::string& destinationName,
                              const std::string& stagingName) {
    const PinnedFileDirectory pinned = VerifiedFileIO::pinnedDirectory(directory);
    OutputNames names;
    names.destination = VerifiedFileIO::inspect(pinned, destinationName);
    if (!names.destination) {
        names.staging = VerifiedFileIO::inspect(pinned, stagingName);
        names.freshStaging =
            names.staging && FileOperationSteps::isFreshStaging(pinned, stagingName);
    }
    return names;
}

} // namespace

Task<void> FileOperationCoordinator::prepare(FileOperationRecord& record,
                                             Cancellation cancellation) {
    if (!record.plan.issues.empty()) {
        throw ProjectError::conflict(joined(record.plan.issues, "; "));
    }
    auto checkSource = [source = record.plan.source](const VerifiedFileIO::Cancelled&) {
        return SourceLocator::check(source);
    };
    const SourceStatus sourceStatus = co_await io(cancellation, std::move(checkSource));
    if (!sourceStatus.available()) {
        throw FileOperationStop(folderAway(sourceStatus) ? FileOperationStopKind::sourceFolderAway
                                                         : FileOperationStopKind::other,
                                ProjectError::missing(sourceStatus.message));
    }

    const bool trash = record.plan.action == FileAction::trash;
    const bool unstoredFacts =
        co_await prepareMemberSources(record, sourceStatus, trash, cancellation);
    if (trash) {
        // A trash operation has no output folder: each member goes to the
        // trash of its own volume.
        co_await prepareTrash(record, unstoredFacts, cancellation);
        co_return;
    }
    if (!record.preparedOutput) {
        co_await bindOutput(record, cancellation);
    }
    co_await requireOutputOutsideSource(record, sourceStatus, cancellation);
    co_await bindDestinationFolders(record, cancellation);
    if (!record.transferUsesCopy) {
        co_await chooseTransfer(record, cancellation);
    }
    co_await checkMemberReadiness(record, cancellation);
}

Task<bool> FileOperationCoordinator::prepareMemberSources(FileOperationRecord& record,
                                                          const SourceStatus& sourceStatus,
                                                          bool storeLater,
                                                          Cancellation cancellation) {
    const PhotoAssetGroup group = co_await repository_->group(record.plan.groupID);
    const std::vector<FileOperationRecord> history =
        co_await repository_->operations(record.plan.groupID);

    // Each member's source is taken (found, checked, hashed) in a blocking
    // body that writes nothing, so the bodies run side by side. Their facts
    // are recorded in plan order up to the first member that failed, in one
    // checkpoint: nothing on disk depends on them yet, and a run stopped
    // before it takes them again.
    std::vector<TakenSource> taken;
    std::vector<Task<SourceFacts>> takes;
    std::exception_ptr refused;
    try {
        for (std::size_t index = 0; index < record.checkpoints.size(); ++index) {
            if (record.checkpoints[index].sourceDirectory) {
                continue;
            }
            const MemberAuthorization authorization =
                authorizeMember(record, index, group, history, sourceStatus);
            TakenSource member{.index = index,
                               .row = authorization.member,
                               .effectivePath = effectiveSourcePath(
                                   authorization.member, record.plan.source, sourceStatus),
                               .lineage = std::nullopt,
                               .facts = std::nullopt};
            if (authorization.lineage) {
                member.lineage = authorization.lineage->plan.id;
            }
            auto take =
                [effectivePath = member.effectivePath, recorded = authorization.currentVersion,
                 lineage = lineageFacts(authorization), sourceVolume = record.plan.source.volumeID,
                 run = cancellation](const VerifiedFileIO::Cancelled& cancelled) {
                    return takeSource(effectivePath, recorded, lineage, sourceVolume, &run->proven,
                                      cancelled);
                };
            taken.push_back(std::move(member));
            takes.push_back(io(cancellation, std::move(take)));
        }
    } catch (...) {
        // A member that may not be taken: the ones before it still are.
        refused = std::current_exception();
    }
    // Each task fills its own slot; `taken` is not resized from here on.
    std::vector<Task<void>> filling;
    filling.reserve(takes.size());
    for (std::size_t i = 0; i < takes.size(); ++i) {
        filling.push_back(
            [](Task<SourceFacts> take, std::optional<SourceFacts>& slot) -> Task<void> {
                slot = co_await std::move(take);
            }(std::move(takes[i]), taken[i].facts));
    }
    std::exception_ptr failed;
    try {
        co_await sideBySide(std::move(filling), cancellation);
    } catch (...) {
        failed = std::current_exception();
    }

    const bool stored = recordSourceFacts(record, taken);
    if (stored && storeLater && !failed && !refused) {
        co_return true;
    }
    if (stored) {
        co_await save(record, {});
    }
    if (failed) {
        std::rethrow_exception(failed);
    }
    if (refused) {
        std::rethrow_exception(refused);
    }
    co_return false;
}

Task<void> FileOperationCoordinator::bindOutput(FileOperationRecord& record,
                                                Cancellation cancellation) {
    // Decisions bound to the same output share the folder an earlier one
    // prepared, even when it was renamed or its anchor moved since.
    const OutputBinding binding = co_await repository_->outputBinding(record.plan.id);
    if (!binding.reference) {
        throw ProjectError::missing("Saved output identity is unavailable");
    }
    auto bind = [reference = *binding.reference,
                 reuse = binding.shared](const VerifiedFileIO::Cancelled&) {
        // The output folder deleted by hand, or deleted and made again, is
        // bound afresh at its path (OutputLocator::rebound); one away with
        // its volume stops the operation until it is back.
        std::optional<OutputReference> fresh;
        if (reuse) {
            const SourceState shared = SourceLocator::check(*reuse).state;
            if (shared != SourceState::directoryMissing &&
                shared != SourceState::identityMismatch) {
                (void)VerifiedFileIO::pinnedDirectory(*reuse);
                return *reuse;
            }
            fresh = OutputLocator::rebound(reference);
        }
        SourceStatus status = OutputLocator::check(fresh.value_or(reference));
        if (!status.available() && !fresh) {
            fresh = OutputLocator::rebound(reference);
            if (fresh) {
                status = OutputLocator::check(*fresh);
            }
        }
        const OutputReference& output = fresh ? *fresh : reference;
        if (!status.available() || !status.writable) {
            throw ProjectError::missing(status.message.empty() ? "Output is not writable"
                                                               : status.message);
        }
        const PinnedFileDirectory anchor = VerifiedFileIO::pinnedDirectory(output.anchor);
        requireComponents(output.relativeComponents);
        const PinnedFileDirectory folder =
            VerifiedFileIO::subdirectory(anchor, output.relativeComponents, true, outputFolderMode);
        SourceReference bound = VerifiedFileIO::reference(folder);
        if (bound.volumeID != output.anchor.volumeID) {
            throw ProjectError::conflict("Output volume changed during preparation");
        }
        return bound;
    };
    record.preparedOutput = co_await io(cancellation, std::move(bind));
    co_await save(record, {});
    co_await repository_->bindPreparedOutput(record.plan.id);
}

Task<void> FileOperationCoordinator::requireOutputOutsideSource(const FileOperationRecord& record,
                                                                const SourceStatus& sourceStatus,
                                                                Cancellation cancellation) {
    // The output must not hold the source folder: a later discovery would
    // find the outputs as sources, and a move would empty its own input.
    auto checkOutput = [output = record.preparedOutput](const VerifiedFileIO::Cancelled&) {
        if (!output) {
            throw ProjectError::missing("Output preparation failed");
        }
        return OutputLocator::check(OutputReference{*output, {}, std::nullopt});
    };
    const SourceStatus outputStatus = co_await io(cancellation, std::move(checkOutput));
    if (!outputStatus.available()) {
        // An unplugged or missing output is reported as what it is, not as a
        // containment conflict.
        throw ProjectError::missing(outputStatus.message);
    }
    const bool caseSensitive =
        record.plan.source.caseSensitive || record.preparedOutput->caseSensitive;
    if (!sourceStatus.resolvedPath || !outputStatus.resolvedPath ||
        FileOperationSteps::samePath(*sourceStatus.resolvedPath, *outputStatus.resolvedPath,
                                     caseSensitive) ||
        FileOperationSteps::componentsBelow(*sourceStatus.resolvedPath, *outputStatus.resolvedPath,
                                            caseSensitive)) {
        throw ProjectError::conflict("Output now contains the source folder");
    }
}

Task<void> FileOperationCoordinator::bindDestinationFolders(FileOperationRecord& record,
                                                            Cancellation cancellation) {
    for (std::size_t index = 0; index < record.checkpoints.size(); ++index) {
        if (record.checkpoints[index].destinationDirectory) {
            continue;
        }
        std::vector<std::string> components =
            folderComponents(record.plan.members[index].originalRelativePath);
        auto bindFolder = [output = *record.preparedOutput,
                           components](const VerifiedFileIO::Cancelled&) {
            requireComponents(components);
            const PinnedFileDirectory pinned = VerifiedFileIO::pinnedDirectory(output);
            const PinnedFileDirectory folder =
                VerifiedFileIO::subdirectory(pinned, components, true, outputFolderMode);
            return VerifiedFileIO::reference(folder);
        };
        record.checkpoints[index].destinationDirectory =
            co_await io(cancellation, std::move(bindFolder));
        co_await save(record, {});
    }
}

Task<void> FileOperationCoordinator::chooseTransfer(FileOperationRecord& record,
                                                    Cancellation cancellation) {
    bool copy = record.plan.action == FileAction::copy;
    for (const auto& checkpoint : record.checkpoints) {
        if (!checkpoint.sourceDirectory || !checkpoint.destinationDirectory) {
            throw ProjectError::missing("Member directory is missing");
        }
        auto compare = [source = *checkpoint.sourceDirectory,
                        destination =
                            *checkpoint.destinationDirectory](const VerifiedFileIO::Cancelled&) {
            return FileOperationSteps::needsCopy(VerifiedFileIO::pinnedDirectory(source),
                                                 VerifiedFileIO::pinnedDirectory(destination));
        };
        if (co_await io(cancellation, std::move(compare))) {
            copy = true;
        }
    }
    record.transferUsesCopy = copy;
    co_await save(record, {});
}

Task<void> FileOperationCoordinator::checkMemberReadiness(FileOperationRecord& record,
                                                          Cancellation cancellation) {
    std::int64_t required = 0;
    for (std::size_t index = 0; index < record.checkpoints.size(); ++index) {
        const std::int64_t needed = co_await memberReadiness(record, index, cancellation);
        if (required > std::numeric_limits<std::int64_t>::max() - needed) {
            throw ProjectError::invalid("Group byte count overflow");
        }
        required += needed;
    }
    if (required > 0) {
        co_await requireSpace(record, required, cancellation);
    }
}

Task<std::int64_t> FileOperationCoordinator::memberReadiness(FileOperationRecord& record,
                                                             std::size_t index,
                                                             Cancellation cancellation) {
    const FileMemberPlan& plan = record.plan.members[index];
    const std::string destinationName = FileOperationSteps::outputName(record, index);
    const std::string stagingName =
        std::string(SourcePaths::lastComponent(plan.stagingPath.value_or("")));
    if (!record.checkpoints[index].destinationDirectory) {
        throw ProjectError::missing("Destination is not bound");
    }
    const FileMemberCheckpoint checkpoint = record.checkpoints[index];
    auto look = [directory = *checkpoint.destinationDirectory, destinationName, stagingName,
                 operation = record.plan.id,
                 member = checkpoint.memberID](const VerifiedFileIO::Cancelled&) {
        // A run killed while this output was held for a removal left the
        // program's link to it beside it; an output taken away meanwhile
        // is back under its name first.
        HeldRemoval::settleKeepAt(directory, destinationName, operation, member);
        return lookAtOutputNames(directory, destinationName, stagingName);
    };
    const OutputNames names = co_await io(cancellation, std::move(look));

    if (names.destination) {
        if (checkpoint.destinationVersion == names.destination) {
            co_await destinationProof(record, index, cancellation);
            co_return 0;
        }
        // A pick after a rejection or a clear finds the photo's own output
        // there already; anything else at the name is never replaced.
        if (co_await takeOverOutput(record, index, *names.destination, cancellation)) {
            co_return 0;
        }
    }
    // A committed output gone before its source went (deleted by hand
    // while the operation ran, say): the source is back under its name and
    // is copied or moved once more (a taken-over output's as a plain move).
    // Only an output a rename made leaves nothing to transfer again.
    if (checkpoint.phase > FileMemberPhase::verified &&
        !co_await restartVanishedOutput(record, index, cancellation)) {
        throw ProjectError::missing("Committed output disappeared; preserving remaining source");
    }
    std::int64_t staged = 0;
    if (names.staging) {
        staged = co_await ownStaging(record, index, *names.staging, names.freshStaging);
    }
    co_await reproveSource(record, index, cancellation);
    if (record.transferUsesCopy != true) {
        co_return 0;
    }
    co_return std::max<std::int64_t>(0, FileOperationSteps::sourceVersion(record, index).byteCount -
                                            staged);
}

Task<bool> FileOperationCoordinator::takeOverOutput(FileOperationRecord& record, std::size_t index,
                                                    const SourceVersion& found,
                                                    Cancellation cancellation) {
    const std::string name = FileOperationSteps::outputName(record, index);
    const std::vector<FileOperationRecord> history =
        co_await repository_->operations(record.plan.groupID);
    const std::optional<OperationID> maker = ownEarlierOutput(record, index, found, history);
    const FileMemberCheckpoint& checkpoint = record.checkpoints[index];
    const std::optional<std::string> earlierVersion =
        maker ? std::nullopt : keptEarlierVersion(record, index, found, history);
    if (earlierVersion && checkpoint.destinationDirectory) {
        // The photo's earlier bytes an undo kept here, nowhere else: they
        // stay on the disk, beside the name the photo's file as it is now
        // takes. Renamed, never copied or removed; a crash leaves them
        // under one of the two names.
        auto aside = [directory = *checkpoint.destinationDirectory, name, found,
                      digest = *earlierVersion](const VerifiedFileIO::Cancelled& cancelled) {
            const PinnedFileDirectory pinned = VerifiedFileIO::pinnedDirectory(directory);
            const FileContentProof proof = VerifiedFileIO::proof(
                VerifiedFileIO::readFile(pinned, name, found), found, cancelled);
            if (proof.sha256 != digest) {
                return false;
            }
            (void)HeldRemoval::setAside(pinned, name, proof);
            return true;
        };
        if (co_await io(cancellation, std::move(aside))) {
            co_return false;
        }
    }
    if (!maker || !checkpoint.destinationDirectory || !checkpoint.sourceSHA256) {
        throw FileOperationStop(FileOperationStopKind::outputOccupied,
                                ProjectError::conflict("Output name is occupied: " + name));
    }
    auto prove = [directory = *checkpoint.destinationDirectory, name, found,
                  run = cancellation](const VerifiedFileIO::Cancelled& cancelled) {
        const PinnedFileDirectory pinned = VerifiedFileIO::pinnedDirectory(directory);
        const PinnedOperationFile file = FileOperationSteps::readOutput(pinned, name, found);
        return VerifiedFileIO::proof(file, found, cancelled, &run->proven);
    };
    const FileContentProof proof = co_await io(cancellation, std::move(prove));
    if (proof.sha256 != *checkpoint.sourceSHA256) {
        throw FileOperationStop(FileOperationStopKind::outputOccupied,
                                ProjectError::conflict("Output name is occupied: " + name));
    }
    FileMemberCheckpoint& taken = record.checkpoints[index];
    taken.phase = std::max(taken.phase, FileMemberPhase::committed);
    taken.destinationVersion = proof.version;
    taken.destinationSHA256 = proof.sha256;
    taken.outputFromOperationID = *maker;
    co_await save(record, {});
    co_return true;
}

Task<std::int64_t> FileOperationCoordinator::ownStaging(FileOperationRecord& record,
                                                        std::size_t index,
                                                        const SourceVersion& staging,
                                                        bool freshStaging) {
    const FileMemberCheckpoint& checkpoint = record.checkpoints[index];
    const bool own =
        checkpoint.stagingVersion && checkpoint.stagingVersion->resourceID == staging.resourceID;
    // A crash between the exclusive creation of the staging file and the
    // checkpoint recording it leaves exactly this file: adopt it, recording
    // what the creation would have recorded.
    const bool leftover = !checkpoint.stagingVersion &&
                          checkpoint.phase == FileMemberPhase::pending &&
                          record.transferUsesCopy == true && freshStaging;
    if (!own && !leftover) {
        throw FileOperationStop(
            FileOperationStopKind::outputOccupied,
            ProjectError::conflict("Unowned temporary file occupies the saved path"));
    }
    if (leftover) {
        record.checkpoints[index].stagingVersion = staging;
        record.checkpoints[index].phase = FileMemberPhase::staging;
        co_await save(record, {});
    }
    co_return staging.byteCount;
}

Task<void> FileOperationCoordinator::reproveSource(const FileOperationRecord& record,
                                                   std::size_t index, Cancellation cancellation) {
    const FileMemberCheckpoint& checkpoint = record.checkpoints[index];
    // Answered without reading when this run took the source's facts and the
    // file has not changed since (ProvenContents).
    auto reprove = [directory = checkpoint.sourceDirectory,
                    name = FileOperationSteps::sourceName(record, index),
                    version = FileOperationSteps::sourceVersion(record, index),
                    digest = checkpoint.sourceSHA256,
                    run = cancellation](const VerifiedFileIO::Cancelled& cancelled) {
        if (!directory) {
            throw ProjectError::missing("Member directory is missing");
        }
        const PinnedFileDirectory pinned = VerifiedFileIO::pinnedDirectory(*directory);
        const PinnedOperationFile file = VerifiedFileIO::readFile(pinned, name, version);
        if (!digest ||
            VerifiedFileIO::proof(file, version, cancelled, &run->proven).sha256 != *digest) {
            throw FileOperationStop(
                FileOperationStopKind::sourceChanged,
                ProjectError::conflict("Source was modified after its checkpoint"));
        }
    };
    co_await io(cancellation, std::move(reprove));
}

Task<void> FileOperationCoordinator::requireSpace(const FileOperationRecord& record,
                                                  std::int64_t required,
                                                  Cancellation cancellation) {
    auto space = [output = *record.preparedOutput](const VerifiedFileIO::Cancelled&) {
        return VerifiedFileIO::availableBytes(VerifiedFileIO::pinnedDirectory(output));
    };
    if (co_await io(cancellation, std::move(space)) < required) {
        throw ProjectError::storage("Output volume has insufficient space");
    }
}

} // namespace zorvik
