#include "BuildingsFile.h"

#include <cstdio>
#include <fstream>

void WriteBuildingsFile(const std::string& path, int count, const std::string& idPrefix) {
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<AX_NutzerbezogeneBestandsdatenaktualisierung_NBA "
           "xmlns=\"http://www.adv-online.de/namespaces/adv/gid/6.0\" "
           "xmlns:gml=\"http://www.opengis.net/gml/3.2\" "
           "xmlns:wfs=\"http://www.adv-online.de/namespaces/adv/gid/wfs\">\n"
           "<enthaelt><wfs:FeatureCollection>\n";
    for (int n = 0; n < count; ++n) {
        char number[11];
        std::snprintf(number, sizeof number, "%010d", n);
        out << "<gml:featureMember><AX_Gebaeude gml:id=\"" << idPrefix << number
            << "\"><lebenszeitintervall><AA_Lebenszeitintervall><beginnt>2024-01-10T08:00:00Z</beginnt>"
               "</AA_Lebenszeitintervall></lebenszeitintervall><gebaeudefunktion>2000</gebaeudefunktion>"
               "</AX_Gebaeude></gml:featureMember>\n";
    }
    out << "</wfs:FeatureCollection></enthaelt></AX_NutzerbezogeneBestandsdatenaktualisierung_NBA>\n";
}
