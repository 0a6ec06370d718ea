// The program's question and warning boxes. A dialog script answers them
// when one is in use; otherwise they are Qt message boxes on a real display,
// and without one a question reads as "Cancel". Texts are UTF-8.
#pragma once

#include <string>

class QApplication;
class QWidget;

namespace faultsend {

enum BoxAnswer {
    BoxCancel = 0,
    BoxOk = 1
};

BoxAnswer ShowQuestionBox(const std::string& text, const std::string& caption,
                          QWidget* owner = nullptr);
void ShowWarningBox(const std::string& text, const std::string& caption, QWidget* owner = nullptr);

// True when Qt widgets can be shown to a person (a non-headless platform).
bool HaveInteractiveDisplay();

// Gives the application the suite's look (style sheet and font) with the
// report dialog's own rules; every application that shows a window of this
// program gets it.
void ApplyLook(QApplication& app);

}  // namespace faultsend
