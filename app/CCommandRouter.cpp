/*
 * Makes actions lazily and caches them by id. Query walks the route (the active view, document,
 * frame and application from SetRoute) for the first update rule. Execute walks it again for the
 * first handler. Apply copies the resulting state onto the action. The idle timer, menus about to
 * show and each command all refresh the cached actions. m_bExecuting stops refreshes and nested
 * commands while a handler runs.
 */
#include "app/CCommandRouter.h"

#include "app/CommandIcons.h"
#include "app/CommandTable.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

CCommandRouter::CCommandRouter(QObject* pParent) : QObject(pParent)
{
    // The timer lives as long as the router and calls UpdateAll every kIdleUpdateMs, 250 ms.
    m_idleTimer.setInterval(kIdleUpdateMs);
    connect(&m_idleTimer, &QTimer::timeout, this, &CCommandRouter::UpdateAll);
    m_idleTimer.start();
}

QAction* CCommandRouter::Action(int nID)
{
    // A cached action is returned as it is; the command table is read only on the first request.
    if (const auto it = m_mapActions.find(nID); it != m_mapActions.end())
        return it->second;
    auto* pAction = new QAction(this);
    pAction->setData(nID);
    if (const CommandInfo* pInfo = FindCommand(nID)) {
        pAction->setText(QString::fromLatin1(pInfo->pszText));
        pAction->setStatusTip(CommandStatusTip(*pInfo));
        pAction->setToolTip(CommandToolTip(*pInfo));
        pAction->setShortcuts(CommandKeys(*pInfo));
        pAction->setShortcutContext(Qt::ApplicationShortcut);
        // An empty icon or group string in the table means none; only its first character is
        // tested.
        if (*pInfo->pszIcon)
            pAction->setIcon(MakeCommandIcon(QString::fromLatin1(pInfo->pszIcon)));
        if (*pInfo->pszGroup) {
            // A reference into the map: the first action of a group creates the QActionGroup, and
            // later ones join it. Such a group is exclusive by default, so one of its checkable
            // actions is checked at a time.
            QActionGroup*& pGroup = m_mapGroups[QString::fromLatin1(pInfo->pszGroup)];
            if (!pGroup)
                pGroup = new QActionGroup(this);
            pGroup->addAction(pAction);
            pAction->setCheckable(true);
        }
    } else {
        // An id without a table entry, say 12345, gets the text "12345".
        pAction->setText(QString::number(nID));
    }
    connect(pAction, &QAction::triggered, this, [this, nID] { Execute(nID); });
    m_mapActions.emplace(nID, pAction);
    // A new action takes the route's current state at once, without waiting for the timer.
    UpdateAction(nID);
    return pAction;
}

std::vector<CCmdTarget*> CCommandRouter::Targets() const
{
    std::vector<CCmdTarget*> targets;
    if (m_route)
        for (CCmdTarget* pTarget : m_route())
            if (pTarget)
                targets.push_back(pTarget);
    return targets;
}

CCmdUI CCommandRouter::Query(int nID)
{
    CCmdUI cmdUI(nID);
    const std::vector<CCmdTarget*> targets = Targets();
    // The first target with an update rule decides; rules further down the route are not run.
    for (CCmdTarget* pTarget : targets)
        if (pTarget->RunUpdate(cmdUI))
            break;
    // Without a handler on the route a command is disabled, whatever its rule says.
    if (std::none_of(targets.begin(), targets.end(),
                     [nID](const CCmdTarget* pTarget) { return pTarget->HasCommand(nID); }))
        cmdUI.Enable(false);
    return cmdUI;
}

bool CCommandRouter::Execute(int nID)
{
    if (m_bExecuting)
        return false; // a handler's modal loop must not re-enter another command through the timer
    // A refused command refreshes every action, so a stale enabled action shows its real state.
    if (!Query(nID).m_bEnabled) {
        UpdateAll();
        return false;
    }
    bool bDone = false;
    m_bExecuting = true;
    // While the flag is set, both UpdateAll and a nested Execute return at once; it is cleared
    // before the refresh below.
    for (CCmdTarget* pTarget : Targets())
        if ((bDone = pTarget->RunCommand(nID)))
            break;
    m_bExecuting = false;
    UpdateAll();
    return bDone;
}

void CCommandRouter::Apply(QAction* pAction, const CCmdUI& cmdUI)
{
    pAction->setEnabled(cmdUI.m_bEnabled);
    // An action becomes checkable once a rule checks it, and stays so. An unchecked action that
    // was never checkable is left alone.
    if (cmdUI.m_nCheck || pAction->isCheckable()) {
        pAction->setCheckable(true);
        pAction->setChecked(cmdUI.m_nCheck != 0);
    }
    if (cmdUI.m_strText)
        pAction->setText(*cmdUI.m_strText);
}

void CCommandRouter::UpdateAction(int nID)
{
    if (const auto it = m_mapActions.find(nID); it != m_mapActions.end())
        Apply(it->second, Query(nID));
}

void CCommandRouter::UpdateAll()
{
    if (m_bExecuting)
        return;
    for (const auto& [nID, pAction] : m_mapActions)
        Apply(pAction, Query(nID));
    emit Updated();
}

void CCommandRouter::WatchMenu(QMenu* pMenu)
{
    connect(pMenu, &QMenu::aboutToShow, this, [this, pMenu] {
        for (QAction* pAction : pMenu->actions())
            if (pAction->data().isValid() && pAction->data().toInt() > 0)
                UpdateAction(pAction->data().toInt());
    });
}
