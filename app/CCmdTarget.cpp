/*
 * Fills and queries one target's map from command id to handler and update rule. Registering an id
 * again overwrites its earlier entry, and the Run methods report whether the id had one.
 */
#include "app/CCmdTarget.h"

void CCmdTarget::OnCommandRange(int nFirst, int nLast, const std::function<void(int)>& handler)
{
    // The range includes both ends, and nFirst above nLast registers nothing. For ids 100 to 102,
    // three entries are made, calling handler(100), handler(101) and handler(102).
    for (int nID = nFirst; nID <= nLast; ++nID)
        m_mapEntries[nID].handler = [handler, nID] { handler(nID); };
}

void CCmdTarget::OnUpdateRange(int nFirst, int nLast, const std::function<void(CCmdUI&)>& update)
{
    for (int nID = nFirst; nID <= nLast; ++nID)
        m_mapEntries[nID].update = update;
}

bool CCmdTarget::HasCommand(int nID) const
{
    const auto it = m_mapEntries.find(nID);
    return it != m_mapEntries.end() && it->second.handler;
}

bool CCmdTarget::HasUpdate(int nID) const
{
    const auto it = m_mapEntries.find(nID);
    return it != m_mapEntries.end() && it->second.update;
}

bool CCmdTarget::RunCommand(int nID)
{
    const auto it = m_mapEntries.find(nID);
    if (it == m_mapEntries.end() || !it->second.handler)
        return false;
    // Copy: a handler may replace this target's entries while it runs.
    const Handler handler = it->second.handler;
    handler();
    return true;
}

bool CCmdTarget::RunUpdate(CCmdUI& cmdUI)
{
    const auto it = m_mapEntries.find(cmdUI.m_nID);
    if (it == m_mapEntries.end() || !it->second.update)
        return false;
    // Called in place, without the copy RunCommand makes.
    it->second.update(cmdUI);
    return true;
}
