#pragma once
// One QAction per command id, made from the command table. A triggered action runs the first
// handler on the route (active view, document, frame, application). Update rules run before a
// menu shows, after every command and on a short idle timer; an id that no target on the route
// handles is disabled.
#include "app/CCmdTarget.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;

class CCommandRouter : public QObject
{
    Q_OBJECT
public:
    using Route = std::function<std::vector<CCmdTarget*>()>;

    explicit CCommandRouter(QObject* pParent = nullptr);

    /// The targets asked for each command, first first; null entries are skipped.
    void SetRoute(Route route) { m_route = std::move(route); }
    /// The action of nID, made on first request from the command table (text, prompt, keys,
    /// picture); an id without an entry gets its number as text.
    QAction* Action(int nID);
    /// Runs the first handler of nID on the route; false when none handles it or it is disabled.
    bool Execute(int nID);
    /// The state the route gives nID, without touching its action.
    CCmdUI Query(int nID);
    void UpdateAction(int nID);
    /// Updates every action made so far and tells listeners (status-bar panes).
    void UpdateAll();
    /// Updates the menu's actions each time it is about to show.
    void WatchMenu(QMenu* pMenu);
    /// Period of the idle update, ms.
    static constexpr int kIdleUpdateMs = 250;

signals:
    void Updated();

private:
    std::vector<CCmdTarget*> Targets() const;
    void Apply(QAction* pAction, const CCmdUI& cmdUI);

    Route m_route;
    std::map<int, QAction*> m_mapActions;
    std::map<QString, QActionGroup*> m_mapGroups;
    QTimer m_idleTimer;
    bool m_bExecuting = false;
};
