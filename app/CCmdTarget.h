#pragma once
// Command handling in the style the program's windows expect: every object on a command's route
// (active view, document, frame, application) keeps a map of command handlers and update rules;
// the router (CCommandRouter) asks them in that order.
#include <QString>

#include <functional>
#include <map>
#include <optional>

/// The state an update rule sets for one command; the router copies it onto the command's action.
class CCmdUI
{
public:
    explicit CCmdUI(int nID) : m_nID(nID) {}
    void Enable(bool bOn = true) { m_bEnabled = bOn; }
    /// 0 unchecked, 1 checked.
    void SetCheck(int nCheck = 1)
    {
        m_nCheck = nCheck;
        m_bRadio = false;
    }
    /// A radio mark: checked, shown as one choice of a group.
    void SetRadio(bool bOn = true)
    {
        m_nCheck = bOn ? 1 : 0;
        m_bRadio = true;
    }
    void SetText(const QString& strText) { m_strText = strText; }

    int m_nID;
    bool m_bEnabled = true;
    int m_nCheck = 0;
    bool m_bRadio = false;
    std::optional<QString> m_strText;
};

class CCmdTarget
{
public:
    using Handler = std::function<void()>;
    using UpdateHandler = std::function<void(CCmdUI&)>;

    virtual ~CCmdTarget() = default;

    void OnCommand(int nID, Handler handler) { m_mapEntries[nID].handler = std::move(handler); }
    void OnUpdate(int nID, UpdateHandler update) { m_mapEntries[nID].update = std::move(update); }
    /// One handler for a range of ids; it receives the id.
    void OnCommandRange(int nFirst, int nLast, const std::function<void(int)>& handler);
    void OnUpdateRange(int nFirst, int nLast, const std::function<void(CCmdUI&)>& update);

    bool HasCommand(int nID) const;
    bool HasUpdate(int nID) const;
    /// Runs the handler of nID; false when this target has none.
    bool RunCommand(int nID);
    /// Runs the update rule of nID; false when this target has none.
    bool RunUpdate(CCmdUI& cmdUI);

private:
    struct Entry
    {
        Handler handler;
        UpdateHandler update;
    };
    std::map<int, Entry> m_mapEntries;
};
