#include "trans/backup_image.h"

#include "format/file_header.h"
#include "indexfile/header.h"

namespace tvx {

int start_backup_image(ControlBlock* cb) {
  ControlBlock* img = cb->imgcb;
  if (!img) return 0;
  cb->imgcount = 0;
  cb->imgsynced = 0;
  FileHeader h;
  build_header(cb, &h);
  load_header(img, h);
  img->updcount = cb->updcount;
  int rc = write_header(img);
  if (rc == 0) img->hdrdirty = 0;
  return rc;
}

}  // namespace tvx
