#pragma once
// The modal interactions of a fuzz target: every message box is answered at once with its default
// button, every dialog cancelled; a fuzzer must never wait for a user.
#include <string>
#include <vector>

#include "platform/dialogs/Dialogs.h"

class TSilentDialogs : public TDialogs {
public:
    int MessageDlg(const std::string&, TMsgDlgType, unsigned, int defaultButton,
                   const std::string&) override {
        return defaultButton;
    }
    void ShowErrorMessage(const std::string&) override {}
    std::vector<std::string> OpenFileNames(QWidget*, const std::string&, const std::string&, bool) override {
        return {};
    }
    int ShowModal(QDialog&) override { return mrCancel; }
    bool ShellOpen(const std::string&) override { return false; }
};
