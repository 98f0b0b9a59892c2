#pragma once
// The one table of Fremora's commands: menu text, status-bar prompt with tool tip, accelerator
// keys and picture. Menus, toolbar, context menu and accelerators all take their actions from it.
#include <QKeySequence>
#include <QList>
#include <QString>

#include <span>

struct CommandInfo
{
    int nID;
    const char* pszText;   ///< menu text; a tab separates the key name shown beside it
    const char* pszPrompt; ///< status-bar description, "\n", tool tip; empty for none
    const char* pszKeys;   ///< accelerator keys, separated by '|'; empty for none
    const char* pszIcon;   ///< picture name (MakeCommandIcon); empty for none
    const char* pszGroup;  ///< radio group name; empty when the command is no choice of a group
};

/// Every command that has an action, in no particular order.
std::span<const CommandInfo> CommandTable();
/// The entry of nID; null when the table has none.
const CommandInfo* FindCommand(int nID);
/// The keys bound to the command (the accelerator table), which may differ from the key named in
/// its menu text.
QList<QKeySequence> CommandKeys(const CommandInfo& info);
/// The status-bar part of the prompt (before "\n").
QString CommandStatusTip(const CommandInfo& info);
/// The tool-tip part of the prompt (after "\n"); the menu text without '&' and key when none.
QString CommandToolTip(const CommandInfo& info);
