/*
 * Runs the main dialog as a local object and ignores DoModal's result.
 */
#include "app/config_app.h"

#include "app/main_dlg.h"

bool CConfigApp::InitInstance() {
  CMainDlg dialog;
  dialog.DoModal();
  return false;
}
