/*
 * Supplies the clarity strip's base class with the project's model clarity store, the Chinese and
 * English texts and an object name; the base does all further work.
 */
#include "ZorvikApp/Library/ModelClarityProgressView.h"

#include "ZorvikApp/Engine/ModelClarityStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"

namespace zorvik::app {

// The tab is passed on without a move, because the neighbouring argument dereferences it and the
// order in which arguments are evaluated is unspecified.
ModelClarityProgressView::ModelClarityProgressView(std::shared_ptr<TabStore> tab, Executor& main,
                                                   UserPreferences& preferences, QWidget* parent)
    : ClarityProgressStrip(tab, storeOf(tab->project().modelClarity()),
                           {"清晰度分析 ", "Analyzing clarity ",
                            "模型清晰度 · 无评分的照片排在最后",
                            "Model clarity · Unscored photos last",
                            "按全图清晰度模型均值排序。可用“预览细节（对照）”比较原有指标。",
                            "Sorted by mean whole-image model clarity. Compare the original "
                            "metric using Preview detail (reference).",
                            "browser.model-clarity.progress"},
                           main, preferences, parent) {}

} // namespace zorvik::app
