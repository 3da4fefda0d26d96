/*
 * Binds the shared progress strip to the project's face clarity store and supplies its wording.
 */
#include "ZorvikApp/Library/FaceClarityProgressView.h"

#include "ZorvikApp/Engine/FaceClarityStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"

namespace zorvik::app {

// The texts are positional: running, idle and help as Chinese and English pairs, then the object
// name. They are kept as views, which string literals satisfy by living as long as the program.
FaceClarityProgressView::FaceClarityProgressView(std::shared_ptr<TabStore> tab, Executor& main,
                                                 UserPreferences& preferences, QWidget* parent)
    : ClarityProgressStrip(
          tab, storeOf(tab->project().faceClarity()),
          {"人脸清晰度分析 ", "Analyzing face clarity ", "人脸清晰度 · 无评分的照片排在最后",
           "Face clarity · Unscored photos last",
           "按检测到的人脸平均清晰度排序。无检测人脸、分析失败或未完成的照片排在最后。",
           "Sorted by mean clarity of detected faces. No faces, failed analysis "
           "and pending scores appear last.",
           "browser.face-clarity.progress"},
          main, preferences, parent) {}

} // namespace zorvik::app
