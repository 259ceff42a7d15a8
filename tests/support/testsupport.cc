// testsupport.cc - anchors the test support library; the support code
// itself lives in the files beside it.
namespace tvx_test {
int support_anchor = 0;
}
