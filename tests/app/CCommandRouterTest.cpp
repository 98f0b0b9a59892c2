// The route of a command: first handler wins, the first rule decides, no handler disables.
#include "AppTestUtil.h"
#include "app/CCommandRouter.h"

#include <QAction>

TEST(CommandRouterTest, FirstHandlerOnTheRouteRunsAndNoHandlerDisables)
{
    EnsureApplication();
    CCmdTarget view, doc, app;
    std::string calls;
    view.OnCommand(1, [&] { calls += "view1 "; });
    doc.OnCommand(1, [&] { calls += "doc1 "; });
    doc.OnCommand(2, [&] { calls += "doc2 "; });
    app.OnUpdate(2, [](CCmdUI& ui) { ui.Enable(false); }); // a rule further down still decides
    app.OnUpdate(3, [](CCmdUI& ui) { ui.SetCheck(); });    // a rule without any handler
    doc.OnUpdate(4, [](CCmdUI& ui) { ui.SetRadio(); });
    app.OnCommand(4, [&] { calls += "app4 "; });

    CCommandRouter router;
    bool bViewActive = true;
    router.SetRoute([&] { return std::vector<CCmdTarget*>{bViewActive ? &view : nullptr, &doc, nullptr, &app}; });

    EXPECT_TRUE(router.Execute(1));
    EXPECT_FALSE(router.Execute(2)) << "disabled by its rule";
    EXPECT_FALSE(router.Query(3).m_bEnabled);
    EXPECT_FALSE(router.Execute(5)) << "nobody handles it";
    EXPECT_TRUE(router.Query(4).m_bEnabled);
    EXPECT_TRUE(router.Action(4)->isChecked());
    router.Action(4)->trigger();
    bViewActive = false;
    router.Action(1)->trigger();
    EXPECT_EQ(calls, "view1 app4 doc1 ");
}
