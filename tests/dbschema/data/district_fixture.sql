-- A small district with every path the derived tables take: parcels with and without their
-- Kennzeichen, with earlier versions and ended ones, in three Gemarkungen (one named twice, one not at
-- all); bookings, rights on bookings, sheets, name numbers, persons with none, one or two addresses;
-- buildings with none, one or two addresses, encoded through the catalogue (matched, matched with an
-- empty Regierungsbezirk, named twice, not found) or in plain text; height control points with heights
-- of their own or of their point locations. Some relations have ended. Staged as the importer stages
-- them; the test integrates it with temp2alkis().

INSERT INTO alkistemp.ax_flurstueck (gml_id, tablename, beginn, ende, modellart, geo, gemarkung_land,
    gemarkung_gemarkungsnummer, flurnummer, flurstuecksnummer_zaehler, flurstuecksnummer_nenner,
    flurstueckskennzeichen, amtlicheflaeche)
SELECT 'DENW36ALFS' || lpad(i::text, 6, '0'), 'ax_flurstueck', timestamp '2024-10-15 07:55:13', timestamp '1899-12-30', 'DLKM',
       ST_Multi(ST_MakeEnvelope(i * 20, 0, i * 20 + 15 + i % 3, 30, 25832)),
       '05', (ARRAY['4320', '4321', '4399'])[1 + i % 3], CASE WHEN i % 6 = 0 THEN -99 ELSE 1 + i % 4 END,
       100 + i, CASE WHEN i % 4 = 0 THEN (i % 9)::text ELSE '' END,
       CASE WHEN i % 5 = 0 THEN '' ELSE '05' || (ARRAY['4320', '4321', '4399'])[1 + i % 3] || lpad((1 + i % 4)::text, 3, '0')
                                    || lpad((100 + i)::text, 5, '0') || '______' END,
       500 + i * 3.5
FROM generate_series(1, 40) i;
-- Earlier versions of every third parcel, and parcels that have ended.
INSERT INTO alkistemp.ax_flurstueck (gml_id, tablename, beginn, ende, modellart, geo, gemarkung_land,
    gemarkung_gemarkungsnummer, flurnummer, flurstuecksnummer_zaehler, flurstuecksnummer_nenner,
    flurstueckskennzeichen, amtlicheflaeche)
SELECT 'DENW36ALFS' || lpad(i::text, 6, '0'), 'ax_flurstueck', '2020-01-01 00:00:00',
       CASE WHEN i <= 40 THEN timestamp '2024-10-15 07:55:13' ELSE timestamp '2023-05-01 10:00:00' END, 'DLKM',
       ST_Multi(ST_MakeEnvelope(i * 20, 40, i * 20 + 5, 50, 25832)), '05', '4320', 7, 900 + i, '', '', 1.0
FROM generate_series(3, 45, 3) i;

INSERT INTO alkistemp.ax_gemarkung (gml_id, tablename, beginn, ende, modellart, schluessel_land,
    schluessel_gemarkungsnummer, bezeichnung)
VALUES ('DENW36ALGM000001', 'ax_gemarkung', timestamp '2024-10-15 07:55:13', timestamp '1899-12-30', 'DLKM', '05', '4320', 'Duisdorf'),
       ('DENW36ALGM000003', 'ax_gemarkung', timestamp '2024-10-15 07:55:13', timestamp '1899-12-30', 'DLKM', '05', '4321', 'Lengsdorf'),
       ('DENW36ALGM000002', 'ax_gemarkung', timestamp '2024-10-15 07:55:13', timestamp '1899-12-30', 'DLKM', '05', '4321', 'Lengsdorf alt'),
       ('DENW36ALGM000004', 'ax_gemarkung', '2020-01-01 00:00:00', '2024-01-01 00:00:00', 'DLKM', '05', '4399', 'Ehemals');

-- Bookings: most parcels have one; every fifth booking carries a right of a booking of its own.
INSERT INTO alkistemp.ax_buchungsstelle (gml_id, tablename, beginn, ende, modellart, laufendenummer, buchungsart)
SELECT 'DENW36ALBS' || lpad(i::text, 6, '0'), 'ax_buchungsstelle', timestamp '2024-10-15 07:55:13', timestamp '1899-12-30', 'DLKM',
       lpad(i::text, 4, '0'), CASE WHEN i > 100 THEN '1301' ELSE '1100' END
FROM generate_series(1, 40) i
UNION ALL
SELECT 'DENW36ALBS' || lpad((100 + i)::text, 6, '0'), 'ax_buchungsstelle', timestamp '2024-10-15 07:55:13', timestamp '1899-12-30',
       'DLKM', lpad(i::text, 4, '0'), '1301'
FROM generate_series(5, 40, 5) i;
INSERT INTO alkistemp.ax_buchungsblatt (gml_id, tablename, beginn, ende, modellart, buchungsblattkennzeichen,
    buchungsblattnummermitbuchstabenerweiterung)
SELECT 'DENW36ALBB' || lpad(i::text, 6, '0'), 'ax_buchungsblatt', timestamp '2024-10-15 07:55:13', timestamp '1899-12-30', 'DLKM',
       '054320000' || lpad(i::text, 4, '0'), CASE WHEN i % 2 = 0 THEN lpad(i::text, 7, '0') ELSE '' END
FROM generate_series(1, 12) i;
INSERT INTO alkistemp.ax_namensnummer (gml_id, tablename, beginn, ende, modellart, laufendenummernachdin1421,
    anteil_zaehler, anteil_nenner)
SELECT 'DENW36ALNN' || lpad(i::text, 6, '0'), 'ax_namensnummer', timestamp '2024-10-15 07:55:13', timestamp '1899-12-30', 'DLKM',
       '0001.' || lpad((i % 3)::text, 2, '0'), CASE WHEN i % 4 = 0 THEN NULL ELSE 1 END,
       CASE WHEN i % 4 = 0 THEN NULL ELSE 1 + i % 3 END
FROM generate_series(1, 30) i;
INSERT INTO alkistemp.ax_person (gml_id, tablename, beginn, ende, modellart, nachnameoderfirma, vorname, geburtsdatum)
SELECT 'DENW36ALPE' || lpad(i::text, 6, '0'), 'ax_person', timestamp '2024-10-15 07:55:13', timestamp '1899-12-30', 'DLKM',
       (ARRAY['Müller', 'Schmitz', 'Stadt Bonn', 'Weber'])[1 + i % 4], CASE WHEN i % 4 = 2 THEN '' ELSE 'Vorname' || i END,
       CASE WHEN i % 3 = 0 THEN '1970-0' || (1 + i % 9) || '-15' ELSE '' END
FROM generate_series(1, 25) i;
INSERT INTO alkistemp.ax_anschrift (gml_id, tablename, beginn, ende, modellart, strasse, hausnummer,
    postleitzahlpostzustellung, ort_post)
SELECT 'DENW36ALAN' || lpad(i::text, 6, '0'), 'ax_anschrift', timestamp '2024-10-15 07:55:13', timestamp '1899-12-30', 'DLKM',
       CASE WHEN i % 5 = 0 THEN '' ELSE 'Straße ' || i END, CASE WHEN i % 3 = 0 THEN '' ELSE i::text END,
       '531' || lpad(i::text, 2, '0'), 'Bonn'
FROM generate_series(1, 20) i;

-- Buildings, their addresses and the street catalogue.
INSERT INTO alkistemp.ax_gebaeude (gml_id, tablename, beginn, ende, modellart, geo, gebaeudefunktion, name)
SELECT 'DENW36ALGB' || lpad(i::text, 6, '0'), 'ax_gebaeude', timestamp '2024-10-15 07:55:13', timestamp '1899-12-30', 'DLKM',
       ST_MakeEnvelope(i * 20 + 2, 2, i * 20 + 8, 10, 25832), (ARRAY['1000', '2000', '2500'])[1 + i % 3],
       CASE WHEN i % 7 = 0 THEN 'Haus ' || i ELSE '' END
FROM generate_series(1, 30) i;
INSERT INTO alkistemp.ax_lagebezeichnungmithausnummer (gml_id, tablename, beginn, ende, modellart,
    lagebezeichnung_unverschluesselt, lagebezeichnung_verschluesselt_land,
    lagebezeichnung_verschluesselt_regierungsbezirk, lagebezeichnung_verschluesselt_kreis,
    lagebezeichnung_verschluesselt_gemeinde, lagebezeichnung_verschluesselt_lage, hausnummer)
SELECT 'DENW36ALLM' || lpad(i::text, 6, '0'), 'ax_lagebezeichnungmithausnummer', timestamp '2024-10-15 07:55:13',
       '1899-12-30', 'DLKM', CASE WHEN i % 4 = 0 THEN 'Am Hof' ELSE '' END,
       CASE WHEN i % 4 = 0 THEN '' ELSE '05' END, CASE WHEN i % 4 IN (0, 3) THEN '' ELSE '3' END,
       CASE WHEN i % 4 = 0 THEN '' ELSE '14' END, CASE WHEN i % 4 = 0 THEN '' ELSE '000' END,
       CASE WHEN i % 4 = 0 THEN '' ELSE lpad((i % 6)::text, 5, '0') END, CASE WHEN i % 5 = 0 THEN '' ELSE i || 'a' END
FROM generate_series(1, 24) i;
INSERT INTO alkistemp.ax_lagebezeichnungkatalogeintrag (gml_id, tablename, beginn, ende, modellart,
    schluessel_land, schluessel_regierungsbezirk, schluessel_kreis, schluessel_gemeinde, schluessel_lage, bezeichnung)
SELECT 'DENW36ALKT' || lpad(i::text, 6, '0'), 'ax_lagebezeichnungkatalogeintrag', timestamp '2024-10-15 07:55:13',
       '1899-12-30', 'DLKM', '05', CASE WHEN i >= 10 THEN '' ELSE '3' END, '14', '000', lpad((i % 5)::text, 5, '0'),
       'Straße des Katalogs ' || i
FROM generate_series(1, 12) i;

-- Height control points and their point locations.
INSERT INTO alkistemp.ax_hoehenfestpunkt (gml_id, tablename, beginn, ende, modellart, geo, punktkennung,
    hoehe_5783, de_dhhn92_nh, hoehe_7837, de_dhhn2016_nh, etrs89_h)
SELECT 'DENW36ALHF' || lpad(i::text, 6, '0'), 'ax_hoehenfestpunkt', timestamp '2024-10-15 07:55:13', timestamp '1899-12-30', 'DLKM',
       CASE WHEN i % 3 = 0 THEN ST_SetSRID(ST_MakePoint(i, i), 25832) END, '5108' || lpad(i::text, 5, '0'),
       CASE WHEN i % 4 = 0 THEN (100 + i) || ',5' ELSE '' END, '', CASE WHEN i % 5 = 0 THEN '1' || i ELSE '' END,
       '', CASE WHEN i % 6 = 0 THEN '45,1 56,2 ' || i || ',3' ELSE '' END
FROM generate_series(1, 18) i;
INSERT INTO alkistemp.ax_punktortau (gml_id, tablename, beginn, ende, modellart, geo, hoehe_5783, de_dhhn92_nh,
    hoehe_7837, de_dhhn2016_nh, etrs89_h)
SELECT 'DENW36ALPU' || lpad(i::text, 6, '0'), 'ax_punktortau', timestamp '2024-10-15 07:55:13', timestamp '1899-12-30', 'DLKM',
       CASE WHEN i % 2 = 0 THEN ST_SetSRID(ST_MakePoint(1000 + i, 2000 + i), 25832) END,
       (60 + i) || ',' || i, '', '', (70 + i) || ',25', CASE WHEN i % 3 = 0 THEN 'x' ELSE (80 + i)::text END
FROM generate_series(1, 24) i;
INSERT INTO alkistemp.ax_punktortag (gml_id, tablename, beginn, ende, modellart, geo, hoehe_5783, de_dhhn92_nh,
    hoehe_7837, de_dhhn2016_nh, etrs89_h)
SELECT 'DENW36ALPG' || lpad(i::text, 6, '0'), 'ax_punktortag', timestamp '2024-10-15 07:55:13', timestamp '1899-12-30', 'DLKM',
       ST_SetSRID(ST_MakePoint(3000 + i, 4000 + i), 25832), '', (50 + i) || ',75', '', '', ''
FROM generate_series(1, 10) i;

-- Relations: staged like the importer's, each with the begin of its holder.
INSERT INTO alkistemp.id_refs (gml_id, id_ref, typ, beginn)
SELECT r.gml_id, r.id_ref, p.typ, '2024-10-15 07:55:13'
FROM (
    -- parcel -> booking (every seventh parcel has none; parcel 12 is booked twice)
    SELECT 'DENW36ALFS' || lpad(i::text, 6, '0') AS gml_id, 'DENW36ALBS' || lpad(i::text, 6, '0') AS id_ref,
           'istGebucht' AS name
    FROM generate_series(1, 40) i WHERE i % 7 <> 0
    UNION ALL SELECT 'DENW36ALFS000012', 'DENW36ALBS000013', 'istGebucht'
    -- rights on bookings
    UNION ALL SELECT 'DENW36ALBS' || lpad((100 + i)::text, 6, '0'), 'DENW36ALBS' || lpad(i::text, 6, '0'), 'an'
    FROM generate_series(5, 40, 5) i
    -- booking -> sheet, name number -> sheet
    UNION ALL SELECT 'DENW36ALBS' || lpad(i::text, 6, '0'), 'DENW36ALBB' || lpad((1 + i % 12)::text, 6, '0'),
                     'istBestandteilVon'
    FROM generate_series(1, 140) i WHERE i <= 40 OR (i > 100 AND i % 5 = 0)
    UNION ALL SELECT 'DENW36ALNN' || lpad(i::text, 6, '0'), 'DENW36ALBB' || lpad((1 + i % 11)::text, 6, '0'),
                     'istBestandteilVon'
    FROM generate_series(1, 30) i
    -- name number -> person (one name number names nobody)
    UNION ALL SELECT 'DENW36ALNN' || lpad(i::text, 6, '0'), 'DENW36ALPE' || lpad((1 + i % 25)::text, 6, '0'), 'benennt'
    FROM generate_series(1, 29) i
    -- person -> address: none, one or two; some addresses shared
    UNION ALL SELECT 'DENW36ALPE' || lpad(i::text, 6, '0'), 'DENW36ALAN' || lpad((1 + i % 20)::text, 6, '0'), 'hat'
    FROM generate_series(1, 25) i WHERE i % 5 <> 0
    UNION ALL SELECT 'DENW36ALPE' || lpad(i::text, 6, '0'), 'DENW36ALAN' || lpad((1 + (i * 7) % 20)::text, 6, '0'), 'hat'
    FROM generate_series(1, 25) i WHERE i % 3 = 0
    -- building -> address: none, one or two
    UNION ALL SELECT 'DENW36ALGB' || lpad(i::text, 6, '0'), 'DENW36ALLM' || lpad((1 + i % 24)::text, 6, '0'), 'zeigtAuf'
    FROM generate_series(1, 30) i WHERE i % 6 <> 0
    UNION ALL SELECT 'DENW36ALGB' || lpad(i::text, 6, '0'), 'DENW36ALLM' || lpad((1 + (i * 5) % 24)::text, 6, '0'), 'zeigtAuf'
    FROM generate_series(1, 30) i WHERE i % 4 = 0
    -- point location -> height control point: none, one or several
    UNION ALL SELECT 'DENW36ALPU' || lpad(i::text, 6, '0'), 'DENW36ALHF' || lpad((1 + i % 12)::text, 6, '0'), 'istTeilVon'
    FROM generate_series(1, 24) i
    UNION ALL SELECT 'DENW36ALPG' || lpad(i::text, 6, '0'), 'DENW36ALHF' || lpad((1 + i % 15)::text, 6, '0'), 'istTeilVon'
    FROM generate_series(1, 10) i
) r
JOIN (SELECT DISTINCT ON (typbez) typbez, typ FROM parserelations ORDER BY typbez, typ) p ON p.typbez = r.name;
