#pragma once
#include <QDir>

class QWidget;

// The agreement dialog (agreement_dialog.png), the manual at the research centre's chapter
// (manual_research_center.png), the data-pack centre during a run from the local demo pack server
// (data_pack_centre_run.png) and the branch compare window after a run on demo bars
// (branch_compare.png).
bool shoot_aux_windows(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&));
