#pragma once
#include <QDir>

class QWidget;

// The AI chat panel with a reply streaming in (ai_chat_streaming.png) and after a reply holding a
// table and a code block (ai_chat_table.png), served by a scripted chat client.
bool shoot_ai_chat(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&));
