/*
 * Turns a boundary into text: the enumerator's name, then the member index in parentheses, so
 * beforeTrash with index 0 reads "beforeTrash(0)".
 */
#include "ZorvikCore/FileOperationEngine/FileOperationBoundary.h"

#include "ZorvikCore/Foundation/NumberText.h"

namespace zorvik {

std::string describe(const FileOperationBoundary& boundary) {
    using Kind = FileOperationBoundary::Kind;
    const char* name = "";
    // There is no default label, so compilers that check enum switches can warn about a kind added
    // without a case. Such a kind would keep the empty name and print as "(3)" for index 3.
    switch (boundary.kind) {
    case Kind::beforeCommit:
        name = "beforeCommit";
        break;
    case Kind::afterCommit:
        name = "afterCommit";
        break;
    case Kind::beforeSourceRemoval:
        name = "beforeSourceRemoval";
        break;
    case Kind::afterSourceRemoval:
        name = "afterSourceRemoval";
        break;
    case Kind::beforeTrash:
        name = "beforeTrash";
        break;
    case Kind::afterTrash:
        name = "afterTrash";
        break;
    case Kind::beforeUndoHold:
        name = "beforeUndoHold";
        break;
    case Kind::afterUndoHold:
        name = "afterUndoHold";
        break;
    case Kind::beforeUndoRemoval:
        name = "beforeUndoRemoval";
        break;
    case Kind::afterUndoRemoval:
        name = "afterUndoRemoval";
        break;
    case Kind::beforeUndoRestore:
        name = "beforeUndoRestore";
        break;
    case Kind::afterUndoRestore:
        name = "afterUndoRestore";
        break;
    // Returns early because this point concerns the undo as a whole, and an appended 0 would read
    // as the first member.
    case Kind::beforeUndoCompletion:
        return "beforeUndoCompletion";
    }
    return std::string(name) + "(" + numberText::integer(boundary.memberIndex) + ")";
}

} // namespace zorvik
