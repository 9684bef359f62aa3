// Writes the configuration fuzzer's seeds: a plain import, an administrator's
// import with directory look-up and options, and a few broken files.
#include <fstream>
#include <string>

// The only argument is the existing directory the seeds are written into; any other argument count
// returns 2.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Both seeds with an Import share these accounts. The admin account has no password element.
    const std::string accounts =
        "<Account name='user'><userName>user@example.com</userName><password>pw</password></Account>"
        "<Account name='admin'><userName>admin@example.com</userName></Account>";
    const std::string server =
        "<Server name='srv'><serverName>mail.example.com</serverName><port>443</port><sslEnabled>1</sslEnabled>"
        "</Server>";
    // admin.xml's second Import names a target account "usr" that no Account defines and carries
    // an Extra attribute. bad-port.xml uses 70000, above the 16-bit port range. wrong-root.xml and
    // cut.xml are not QVRImport documents.
    const struct {
        const char* name;
        std::string text;
    } seeds[] = {
        {"plain.xml", "<?xml version='1.0'?>\n<QVRImport>" + accounts + server +
                          "<Options name='o'><importMails>1</importMails><startDate>1/31/2020</startDate></Options>"
                          "<Data name='d'><PST>/data/a.pst</PST><PST>b.pst</PST></Data>"
                          "<Import TargetAccount='user' Server='srv' Data='d' Options='o'/></QVRImport>\n"},
        {"admin.xml", "<QVRImport>" + accounts + server +
                          "<Options name='o'><ADLookup><ADServer>LDAP://dc</ADServer><ADUser>u</ADUser></ADLookup>"
                          "<InvalidSSLOk>1</InvalidSSLOk><IgnoreCoreDump>1</IgnoreCoreDump></Options>"
                          "<Data name='d'><PST>x.pst</PST></Data><Import AuthAccount='admin' AdminPort='7071' "
                          "AdminSSLEnabled='1' TargetAccount='user' Server='srv' Data='d' Options='o'/>"
                          "<Import TargetAccount='usr' Server='srv' Data='d' Options='o' Extra='1'/></QVRImport>"},
        {"bad-port.xml", "<QVRImport>" + accounts +
                             "<Server name='srv'><serverName>h</serverName><port>70000</port></Server><Options "
                             "name='o'/><Data name='d'><PST>x</PST></Data><Import TargetAccount='user' Server='srv' "
                             "Data='d' Options='o'/></QVRImport>"},
        {"wrong-root.xml", "<Config><Import TargetAccount='user' Server='srv' Data='d' Options='o'/></Config>"},
        {"cut.xml", "<QVRImport><Account name='user'><userName>us"},
    };
    // An ofstream that cannot open does not throw, so a missing directory leaves files silently
    // unwritten while main still returns 0.
    for (const auto& seed : seeds) std::ofstream(std::string(argv[1]) + "/" + seed.name, std::ios::binary) << seed.text;
    return 0;
}
